// What files do alike on every platform, over the two transfer primitives of each.
#include <atomic>
#include <cstring>
#include <utility>

#include "ppf/file.h"
#include "unfinished.h"

namespace ppf {

namespace unfinished {
namespace {

// Keeps the names of unfinished files where a signal handler can reach them, and builds whole
// transfers on the platform's partial ones. A PendingFile's temporary path is noted in a slot and
// forgotten once the file is discarded or renamed into place; RemoveUnfinishedFiles deletes what
// is still armed, taking no lock.
enum : int { kFree, kFilling, kArmed };
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");

struct Slot {
  std::atomic<int> state{kFree};
  char path[4096];
};

Slot slots[4];

}  // namespace

// Returns -1 when the path and its terminator exceed 4096 bytes or no slot is free; Forget accepts
// that value.
int Note(const std::string& path) {
  if (path.size() >= sizeof slots[0].path) return -1;
  for (int i = 0; i < static_cast<int>(sizeof slots / sizeof slots[0]); ++i) {
    int expected = kFree;
    // kFilling claims the slot and hides a half-copied path, since the handler takes only kArmed.
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

void Forget(int slot) {
  if (slot >= 0) slots[slot].state.store(kFree);
}

}  // namespace unfinished

void RemoveUnfinishedFiles() {
  for (unfinished::Slot& slot : unfinished::slots) {
    if (slot.state.load() == unfinished::kArmed) unfinished::RemoveNoted(slot.path);
  }
}

PendingFile::~PendingFile() { Discard(); }

// The name is removed before its slot is freed, so a signal in between still finds it. target_
// stays, because PutInPlace reports it afterwards.
void PendingFile::Discard() {
  file_.Close();
  if (!temp_path_.empty()) unfinished::RemoveNoted(temp_path_.c_str());
  unfinished::Forget(slot_);
  slot_ = -1;
  temp_path_.clear();
  marked_ = false;
}

File::~File() { Close(); }

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    handle_ = o.handle_;
    size_ = o.size_;
    id_ = o.id_;
    opened_ = o.opened_;
    last_error_ = o.last_error();
    writable_ = o.writable_;
    // Leaves the source nothing to close.
    o.handle_ = -1;
  }
  return *this;
}

// Also true when either check cannot be made.
bool File::ChangedSinceOpen(const std::string& path) const {
  FileState now;
  FileId named;
  return !StateNow(&now) || now != opened_ || !IdentityOf(path, &named) || !(named == id_);
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const std::ptrdiff_t got = ReadSomeAt(offset, p, n);
    // End of file is no system error, so an older code must not be reported.
    if (got == 0) last_error_ = 0;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    const std::ptrdiff_t put = WriteSomeAt(offset, p, n);
    if (put == 0) last_error_ = 0;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
    // Writing 10 bytes at 95 in a 100-byte file makes size_ 105; writes inside leave it.
    if (offset > size_) size_ = offset;
  }
  return true;
}

}  // namespace ppf
