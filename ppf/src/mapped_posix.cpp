// Mapped views on POSIX systems: mmap of the window, and a SIGBUS handler that takes a guarded
// thread back to its guard when a page of a view cannot be read.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "mapped.h"

namespace ppf {
namespace {

std::size_t PageSize() {
  static const std::size_t size = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// The guard of this thread's innermost RunGuarded, or null.
thread_local sigjmp_buf* t_guard = nullptr;

struct sigaction g_previous = {};

// A fault in a guarded stretch goes back to its guard. Any other SIGBUS is not ours: it gets
// what was there before, and where that was the default, the default ends the process once
// the faulting access is tried again.
void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = t_guard) siglongjmp(*guard, 1);
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
  } else {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
  }
}

bool InstallHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: the jump back leaves the handler without returning, so SIGBUS must not stay
    // blocked behind it (and the guard need not save the signal mask, a system call each).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &g_previous) == 0;
  });
  return installed;
}

}  // namespace

bool CanMapViews() { return sizeof(void*) >= 8 && InstallHandler(); }

// A view is a stretch of one mapping of the whole file, made at the first view of it and kept
// until the views move to another file: mapping and unmapping each window would take the
// system's lock on the address space for writing twice a window, and every thread's faults
// wait behind it. The pages of the view before are let go (their page-table entries dropped,
// the file's pages staying in the cache), so that no more than a view's worth counts in the
// process's memory.
bool MappedView::Map(const File& file, std::uint64_t offset, std::size_t n) {
  if (n == 0 || !file.is_open() || !CanMapViews() || offset > file.size() ||
      n > file.size() - offset) {
    Unmap();
    return false;
  }
  if (base_ == nullptr || mapping_handle_ != file.handle_ || !(mapping_id_ == file.id()) ||
      mapped_ != file.size()) {
    Unmap();
    void* p = mmap(nullptr, static_cast<std::size_t>(file.size()), PROT_READ, MAP_SHARED,
                   static_cast<int>(file.handle_), 0);
    if (p == MAP_FAILED) return false;
    base_ = p;
    mapped_ = static_cast<std::size_t>(file.size());
    mapping_handle_ = file.handle_;
    mapping_id_ = file.id();
  } else {
    LetGo();
  }
  data_ = static_cast<const unsigned char*>(base_) + offset;
  viewed_ = n;
  return true;
}

void MappedView::LetGo() {
  if (data_ == nullptr) return;
  const std::size_t page = PageSize();
  const auto from = static_cast<std::size_t>(data_ - static_cast<const unsigned char*>(base_));
  const std::size_t lead = from % page;
  madvise(static_cast<unsigned char*>(base_) + (from - lead), viewed_ + lead, MADV_DONTNEED);
  data_ = nullptr;
  viewed_ = 0;
}

void MappedView::Unmap() {
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
  data_ = nullptr;
  viewed_ = 0;
  mapping_handle_ = -1;
}

bool RunGuarded(void (*fn)(void*), void* context) {
  InstallHandler();
  sigjmp_buf here;
  sigjmp_buf* const outer = t_guard;
  if (sigsetjmp(here, 0) != 0) {
    t_guard = outer;
    return false;
  }
  t_guard = &here;
  try {
    fn(context);
  } catch (...) {
    t_guard = outer;
    throw;
  }
  t_guard = outer;
  return true;
}

}  // namespace ppf
