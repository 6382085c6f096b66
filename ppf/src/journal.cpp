// The journal of apply and undo: written before the image changes, laid back by whichever run
// meets it.
#include "journal_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ppf/format.h"
#include "ppf/journal.h"

namespace ppf {
namespace journal {
namespace {

// Saves the bytes a run is about to overwrite and puts them back when a later run finds them. A
// Writer gathers data and hole entries in out_, flushes them behind the room left for the header,
// and writes that header last, in Complete, which must succeed before the image is touched.
// Restorer::Check reads the whole journal and keeps its header in head_; LayBack relies on that
// header and walks the entries a second time to restore the image. PutBackImage runs the two in
// that order on the journal beside an image.
constexpr unsigned char kMagic[8] = {'P', 'P', 'F', 'J', 'R', 'N', 'L', 0x1A};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kStateComplete = 1;
constexpr std::uint32_t kKindData = 0;
constexpr std::uint32_t kKindHole = 1;
constexpr std::uint32_t kKindNone = ~0u;  // no entry waiting in memory
constexpr std::size_t kReadWindow = 64 << 10;  // the least the writer reads of the image at once
constexpr std::uint64_t kBlock = 4096;  // the block most file systems allocate at least

// CRC-32C (the Castagnoli polynomial, which x86 processors compute in one instruction): by that
// instruction where the processor has it, otherwise eight bytes a step through tables. The
// journal's check sum costs a pass over every byte it saves, so the instruction matters on
// images of gigabytes.
constexpr std::uint32_t kPolynomial = 0x82F63B78u;

struct CrcTables {
  std::uint32_t t[8][256];
  CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // The mask is all ones when the low bit is set and zero otherwise, which saves a branch. For
      // i = 128 the bit reaches the bottom after seven shifts, so the eighth step leaves t[0][128]
      // equal to kPolynomial.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1u)));
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      // t[k][i] is the remainder of byte i followed by k zero bytes, got by pushing one more zero
      // byte through t[k - 1][i].
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};
const CrcTables kCrc;

// Works on the raw register; the inversion before and after is left to the callers.
std::uint32_t CrcByTables(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  while (n >= 8) {
    const std::uint32_t lo = crc ^ static_cast<std::uint32_t>(LoadLe(p, 4));
    const auto hi = static_cast<std::uint32_t>(LoadLe(p + 4, 4));
    // Each byte is looked up by how many bytes of the step follow it: the first has seven behind
    // it and takes t[7], the last takes t[0]. The old crc only mixes into the first four bytes.
    crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
          kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
          kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ kCrc.t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Must be called only where kHasCrcInstruction is true, as the attribute lets this function use
// instructions that an older processor lacks. On x86_64 a length of 15 is taken as one step of 8,
// one of 4 and three of 1.
__attribute__((target("sse4.2"))) std::uint32_t CrcByInstruction(std::uint32_t crc,
                                                                  const unsigned char* p,
                                                                  std::size_t n) {
#if defined(__x86_64__)
  std::uint64_t c = crc;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    // Copied with memcpy because p may have any alignment.
    std::memcpy(&v, p, 8);
    c = __builtin_ia32_crc32di(c, v);
  }
  crc = static_cast<std::uint32_t>(c);
#endif
  for (; n >= 4; p += 4, n -= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    crc = __builtin_ia32_crc32si(crc, v);
  }
  for (; n > 0; ++p, --n) crc = __builtin_ia32_crc32qi(crc, *p);
  return crc;
}
const bool kHasCrcInstruction = __builtin_cpu_supports("sse4.2");
#else
std::uint32_t CrcByInstruction(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  return CrcByTables(crc, p, n);
}
const bool kHasCrcInstruction = false;
#endif

std::uint64_t RoundDown(std::uint64_t v, std::uint64_t to) { return v / to * to; }

}  // namespace

// The inversions at both ends cancel between calls, so passing an earlier result as crc goes on
// from it as if the two stretches were one.
std::uint32_t Crc32c(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  return ~(kHasCrcInstruction ? CrcByInstruction(~crc, p, n) : CrcByTables(~crc, p, n));
}

std::uint32_t Crc32cByTables(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  return ~CrcByTables(~crc, p, n);
}

Writer::Writer(const File& image, std::uint64_t old_size, std::uint64_t new_size)
    : image_(image), old_size_(old_size), new_size_(new_size) {}

Status Writer::Create(const std::string& path) {
  Status s = PendingFile::Create(path, &file_);
  if (!s.ok()) return s;
  writing_ = true;
  path_ = path;
  // Flush runs once kMaxData bytes are waiting, and one call adds at most a head and kMaxData
  // more, so the buffer stays within this reserve.
  out_.reserve(2 * kMaxData + kEntryHead);
  window_.resize(kMaxData + kReadWindow);
  return {};
}

bool Writer::Save(std::uint64_t offset, std::uint64_t n) {
  // Clamped to the old length: a write wholly past it saves nothing and still succeeds.
  const std::uint64_t end = std::min(old_size_, offset + n);
  for (std::uint64_t pos = offset; pos < end;) {
    // One RunAt answer serves all later positions inside the same run. run_begin_ is the position
    // asked about, not the run's true start, so an earlier position asks again.
    if (pos < run_begin_ || pos >= run_end_) {
      if (!image_.RunAt(pos, &run_hole_, &run_end_)) return false;
      run_begin_ = pos;
      // The end is forced past pos so that the loop always advances, and is held to the old
      // length.
      run_end_ = std::min(std::max(run_end_, pos + 1), old_size_);
    }
    const std::uint64_t stop = std::min(end, run_end_);
    if (run_hole_) {
      if (!NoteHole(pos, stop, run_end_)) return false;
    } else {
      // A run of 2.5 MiB is passed on as 1, 1 and 0.5 MiB, since one entry holds at most kMaxData.
      for (std::uint64_t at = pos; at < stop;) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, kMaxData));
        if (!SaveData(at, k)) return false;
        at += k;
      }
    }
    pos = stop;
  }
  return true;
}

bool Writer::SaveData(std::uint64_t offset, std::size_t n) {
  data_bytes_ += n;
  // A run that goes on where the last entry ends joins it while that entry is still in memory.
  const bool joins = last_kind_ == kKindData && last_end_ == offset && last_length_ + n <= kMaxData;
  // Joining only lengthens the waiting entry: its length field in out_ is rewritten in place and
  // no new head is added. Two adjoining saves of 512 bytes take 16 + 1024 bytes, not 2 * (16 +
  // 512).
  if (joins) {
    last_length_ += n;
    entries_size_ += n;
    if (writing_) StoreLe(out_.data() + last_head_ + 8, last_length_, 4);
  } else {
    ++entry_count_;
    entries_size_ += kEntryHead + n;
    last_kind_ = kKindData;
    last_length_ = n;
    last_head_ = buffered_;
    buffered_ += kEntryHead;
    if (writing_) {
      unsigned char head[kEntryHead];
      StoreLe(head, offset, 8);
      StoreLe(head + 8, n, 4);
      StoreLe(head + 12, kKindData, 4);
      out_.insert(out_.end(), head, head + kEntryHead);
    }
  }
  last_end_ = offset + n;
  // buffered_ grows in counting mode too, so that Flush falls at the same points there and joins
  // break off at the same places; otherwise the counted size would differ from the written one.
  buffered_ += n;
  if (writing_) {
    const std::size_t at = out_.size();
    out_.resize(at + n);
    if (!ReadImage(offset, out_.data() + at, n)) return false;
  }
  return buffered_ < kMaxData || Flush();
}

// A hole of the image that the run writes into: noted as the whole MiBs around the write, as far
// as the hole reaches, so that blocks the write fills can be given back whole.
bool Writer::NoteHole(std::uint64_t lo, std::uint64_t hi, std::uint64_t hole_end) {
  // Each block written into takes a block of its own.
  hole_written_ += RoundDown(hi + kBlock - 1, kBlock) - RoundDown(lo, kBlock);
  // The start moves down to the MiB boundary only if one hole reaches from there to the write. For
  // a write at 3.5 MiB, a hole from 0 gives 3 MiB; if data lies at 3 MiB, the start stays at 3.5
  // MiB, so no data is ever named as a hole.
  std::uint64_t from = lo;
  const std::uint64_t down = RoundDown(lo, kHoleRounding);
  if (down < lo) {
    bool hole = false;
    std::uint64_t end = 0;
    if (image_.RunAt(down, &hole, &end) && hole && end >= lo) from = down;
  }
  const std::uint64_t to = std::min(hole_end, RoundDown(hi + kHoleRounding - 1, kHoleRounding));
  // A stretch that starts inside the pending hole or right at its end extends it, so repeated
  // writes into the same MiB cost one entry. Anything else sends the pending hole out first.
  if (hole_hi_ > hole_lo_ && from >= hole_lo_ && from <= hole_hi_ &&
      std::max(to, hole_hi_) - hole_lo_ <= kMaxHole) {
    hole_hi_ = std::max(hole_hi_, to);
    return true;
  }
  if (!EmitHole()) return false;
  hole_lo_ = from;
  hole_hi_ = to;
  return true;
}

// Turns the pending hole into entries of at most kMaxHole each, so 2.5 GiB gives three. An empty
// range means that none is pending, which is why both ends are reset afterwards.
bool Writer::EmitHole() {
  if (hole_hi_ <= hole_lo_) return true;
  for (std::uint64_t at = hole_lo_; at < hole_hi_;) {
    const std::uint64_t n = std::min(hole_hi_ - at, kMaxHole);
    unsigned char head[kEntryHead];
    StoreLe(head, at, 8);
    StoreLe(head + 8, n, 4);
    StoreLe(head + 12, kKindHole, 4);
    ++entry_count_;
    entries_size_ += kEntryHead;
    // Keeps the next data run from joining across this entry, as last_head_ still points at an
    // older one.
    last_kind_ = kKindHole;
    buffered_ += kEntryHead;
    if (writing_) out_.insert(out_.end(), head, head + kEntryHead);
    if (buffered_ >= kMaxData && !Flush()) return false;
    at += n;
  }
  hole_lo_ = hole_hi_ = 0;
  return true;
}

// Ends joining, since a length already written and summed can no longer be changed. The sum runs
// on from flush to flush over heads and bytes alike, in file order, just as Check recomputes it.
bool Writer::Flush() {
  buffered_ = 0;
  last_kind_ = kKindNone;  // what is in the file is not joined any more
  if (!writing_ || out_.empty()) return true;
  crc_ = Crc32c(crc_, out_.data(), out_.size());
  if (!file_.file().WriteAt(kHeaderSize + written_, out_.data(), out_.size())) return false;
  written_ += out_.size();
  out_.clear();
  return true;
}

// Needs offset + n to lie within old_size_, which Save ensures. Small saves close together share
// one read: after a miss at 0, one at 4096 is served from the same 64 KiB.
bool Writer::ReadImage(std::uint64_t offset, unsigned char* out, std::size_t n) {
  if (offset < window_at_ || offset + n > window_at_ + window_size_) {
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(n, kReadWindow), old_size_ - offset));
    window_at_ = offset;
    // Emptied before the read, so that a failed one leaves no stale bytes to be taken for valid.
    window_size_ = 0;
    if (!image_.ReadAt(offset, window_.data(), size)) return false;
    window_size_ = size;
  }
  std::memcpy(out, window_.data() + (offset - window_at_), n);
  return true;
}

Status Writer::Complete() {
  // The hole goes out before the flush, because EmitHole may only put its entry into out_. Both
  // must precede the header, which records the final size, count and sum.
  if (!EmitHole() || !Flush()) return Fail(Error::kWriteFailed, path_);
  unsigned char head[kHeaderSize] = {};
  std::memcpy(head, kMagic, sizeof kMagic);
  StoreLe(head + 8, kVersion, 4);
  StoreLe(head + 12, kStateComplete, 4);
  StoreLe(head + 16, image_.id().index, 8);
  StoreLe(head + 24, old_size_, 8);
  StoreLe(head + 32, new_size_, 8);
  StoreLe(head + 40, entries_size_, 8);
  StoreLe(head + 48, entry_count_, 8);
  StoreLe(head + 56, crc_, 4);
  // Comes after all the other fields, since it covers the 60 bytes before it.
  StoreLe(head + 60, Crc32c(0, head, 60), 4);
  if (!file_.file().WriteAt(0, head, kHeaderSize)) return Fail(Error::kWriteFailed, path_);
  // Synced whole before it has its name, and the name synced before the image changes.
  Status s = file_.PutInPlace();
  if (!s.ok()) return Fail(Error::kWriteFailed, path_);
  if (!SyncFolderOf(path_)) {
    // The journal already has its name here; left behind, it could be found and laid back although
    // this call reported failure.
    RemoveFile(path_);
    return Fail(Error::kWriteFailed, path_);
  }
  return {};
}

// in_ has room for the largest entry with its head, so a request from Walk for a whole entry
// always fits.
Restorer::Restorer() : in_(2 * kMaxData + 2 * kEntryHead), now_(kMaxData) {}

// Hands entries to visit as it meets them, before later ones have been checked. LayBack may
// therefore change the image during its walk only because Check has already walked the same
// journal to the end.
template <typename Visit>
bool Restorer::Walk(const File& journal, const Head& head, Visit&& visit) {
  std::uint64_t pos = kHeaderSize;  // of the journal, at in_[begin]
  const std::uint64_t end = kHeaderSize + head.entries_size;
  std::size_t begin = 0, have = 0;  // in_[begin, begin + have) holds the journal at pos
  const auto fill = [&](std::size_t need) {
    if (have >= need) return true;
    // An entry that claims to run past the recorded length of the entries is refused here, without
    // a read.
    if (end - pos < need) return false;
    std::memmove(in_.data(), in_.data() + begin, have);
    begin = 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(in_.size() - have, end - pos - have));
    if (!journal.ReadAt(pos + have, in_.data() + have, n)) return false;
    have += n;
    return have >= need;
  };
  std::uint64_t count = 0;
  while (pos < end) {
    if (!fill(kEntryHead)) return false;
    const unsigned char* p = in_.data() + begin;
    const std::uint64_t offset = LoadLe(p, 8);
    const std::uint64_t n = LoadLe(p + 8, 4);
    const std::uint32_t kind = static_cast<std::uint32_t>(LoadLe(p + 12, 4));
    const std::size_t body = kind == kKindData ? static_cast<std::size_t>(n) : 0;
    // The order matters: n is limited before fill is asked for the body, and offset is compared
    // with old_size before the subtraction, which could otherwise wrap. With old_size 100, an
    // entry at 90 of length 20 fails because 20 exceeds the 10 left.
    if ((kind != kKindData && kind != kKindHole) || n == 0 ||
        (kind == kKindData ? n > kMaxData : n > kMaxHole) || offset > head.old_size ||
        n > head.old_size - offset || !fill(kEntryHead + body))
      return false;
    // Taken again because fill may have moved the buffered bytes to the front of in_.
    p = in_.data() + begin;
    if (!visit(p, kEntryHead + body, offset, n, kind == kKindHole)) return false;
    begin += kEntryHead + body;
    have -= kEntryHead + body;
    pos += kEntryHead + body;
    ++count;
  }
  return count == head.count;
}

// Goes from cheap tests to the full walk, and sets head_ only for a sound journal, so LayBack must
// not be called after any other result.
Restorer::Found Restorer::Check(const std::string& path, const File& image) {
  File journal;
  const Status s = File::Open(path, File::Mode::kRead, &journal);
  if (s.error == Error::kNotFound) return Found::kNone;
  if (!s.ok()) return Found::kNotAJournal;
  unsigned char h[kHeaderSize] = {};
  const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(journal.size(), kHeaderSize));
  if (!journal.ReadAt(0, h, have)) return Found::kDamaged;
  // A file shorter than the magic that agrees with it as far as it goes counts as a torn journal:
  // "PPFJ" or an empty file is kDamaged, while "hello" is kNotAJournal.
  if (have < sizeof kMagic || std::memcmp(h, kMagic, sizeof kMagic) != 0)
    return have < sizeof kMagic && std::memcmp(h, kMagic, have) == 0 ? Found::kDamaged
                                                                      : Found::kNotAJournal;
  // The header's own sum is checked before its sizes and counts are used.
  if (have < kHeaderSize || LoadLe(h + 60, 4) != Crc32c(0, h, 60) || LoadLe(h + 8, 4) != kVersion)
    return Found::kDamaged;
  Head head;
  head.state = static_cast<std::uint32_t>(LoadLe(h + 12, 4));
  head.index = LoadLe(h + 16, 8);
  head.old_size = LoadLe(h + 24, 8);
  head.new_size = LoadLe(h + 32, 8);
  head.entries_size = LoadLe(h + 40, 8);
  head.count = LoadLe(h + 48, 8);
  head.crc = static_cast<std::uint32_t>(LoadLe(h + 56, 4));
  // Tested before the length, so a journal marked incomplete is reported as such whatever its
  // size.
  if (head.state != kStateComplete) return Found::kUnfinished;
  if (journal.size() != kHeaderSize + head.entries_size) return Found::kDamaged;
  // The file index alone: the device number of a volume may differ from one mount to the next.
  // The image is at least as long as before the run and at most as long as the run makes it.
  if (head.index != image.id().index || image.size() < head.old_size ||
      image.size() > std::max(head.old_size, head.new_size))
    return Found::kOtherFile;
  std::uint32_t crc = 0;
  const bool whole = Walk(journal, head, [&](const unsigned char* entry, std::size_t size,
                                             std::uint64_t, std::uint64_t, bool) {
    crc = Crc32c(crc, entry, size);
    return true;
  });
  if (!whole || crc != head.crc) return Found::kDamaged;
  head_ = head;
  return Found::kSound;
}

bool Restorer::PutBackData(File& image, std::uint64_t offset, const unsigned char* data,
                           std::size_t n) {
  // Bytes the run never reached are left alone: on a full copy-on-write volume every rewrite
  // would need room of its own.
  if (image.ReadAt(offset, now_.data(), n) && std::memcmp(now_.data(), data, n) == 0) return true;
  if (image.WriteAt(offset, data, n)) return true;
  // A write that reports failure still counts as done if the image now holds the right bytes.
  return image.ReadAt(offset, now_.data(), n) && std::memcmp(now_.data(), data, n) == 0;
}

// Tries to give the blocks back; where that fails, it makes the range read as zeros instead.
bool Restorer::PutBackZeros(File& image, std::uint64_t offset, std::uint64_t n) {
  if (image.PunchHole(offset, n)) return true;
  bool ok = true;
  for (std::uint64_t at = offset; at < offset + n;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(offset + n - at, kMaxData));
    if (!image.ReadAt(at, now_.data(), k)) {
      // Goes on to the next stretch, so one unreadable part does not keep the rest from being
      // restored.
      ok = false;
    } else {
      std::size_t first = 0;
      while (first < k && now_[first] == 0) ++first;
      // Stretches that already read as zeros are not written, as writing into a hole would take
      // new blocks.
      if (first < k) {
        std::memset(now_.data(), 0, k);
        if (!image.WriteAt(at, now_.data(), k)) ok = false;
      }
    }
    at += k;
  }
  return ok;
}

// Can be repeated after being cut short: once truncated, the image has old_size, which Check still
// accepts, and bytes already restored compare equal.
bool Restorer::LayBack(const std::string& path, File& image) {
  File journal;
  if (!File::Open(path, File::Mode::kRead, &journal).ok()) return false;
  // Cut back first: on a full volume that frees the room the growth took.
  bool ok = image.Truncate(head_.old_size);
  const bool whole = Walk(journal, head_, [&](const unsigned char* entry, std::size_t,
                                              std::uint64_t offset, std::uint64_t n, bool hole) {
    if (!(hole ? PutBackZeros(image, offset, n)
               : PutBackData(image, offset, entry + kEntryHead, static_cast<std::size_t>(n))))
      ok = false;
    return true;  // put back as much as can be
  });
  // The image is synced even if some entries failed, so what was put back reaches the disk. Any
  // failure returns before the removal and keeps the journal for another try.
  if (!whole || !image.Sync() || !ok) return false;
  journal.Close();
  // Removed only after the image is synced; the other order could lose both the journal and the
  // restored bytes in a crash.
  return RemoveFile(path) && SyncFolderOf(path);
}

}  // namespace journal

std::string JournalPath(const std::string& image_path) { return image_path + ".ppf-journal"; }

Status PutBackImage(const std::string& image_path, PutBack* outcome) {
  *outcome = PutBack::kNothing;
  const std::string path = JournalPath(image_path);
  FileId id;
  // Without a file to identify at the journal's path, this returns success before the image is
  // even opened.
  if (!IdentityOf(path, &id)) return {};
  File image;
  // Read-only is enough for checking; write access is asked for only once a sound journal calls
  // for it.
  Status s = File::Open(image_path, File::Mode::kRead, &image);
  if (!s.ok()) return s;
  journal::Restorer restorer;
  switch (restorer.Check(path, image)) {
    case journal::Restorer::Found::kNone:
      return {};
    case journal::Restorer::Found::kUnfinished:
      // Its run ended before it was complete, and so before the first write to the image.
      if (!RemoveFile(path)) return Fail(Error::kCannotCreate, path);
      *outcome = PutBack::kUnfinished;
      return {};
    case journal::Restorer::Found::kNotAJournal: {
      s = Fail(Error::kCannotCreate, path);
      s.detail = "a file that is not a journal of an earlier run is in its place";
      return s;
    }
    case journal::Restorer::Found::kDamaged:
    case journal::Restorer::Found::kOtherFile: {
      s = Fail(Error::kJournalDamaged, image_path);
      s.detail = "nothing was written; the journal is " + path;
      return s;
    }
    case journal::Restorer::Found::kSound:
      break;
  }
  // Replaces the read-only handle. From here on a failure is kPartlyChanged, since a sound journal
  // means the earlier run may have begun to write.
  if (!File::Open(image_path, File::Mode::kReadWrite, &image).ok()) {
    s = Fail(Error::kPartlyChanged, image_path);
    s.detail = "it cannot be opened for writing; its earlier bytes are kept in " + path;
    return s;
  }
  if (!restorer.LayBack(path, image)) {
    s = Fail(Error::kPartlyChanged, image_path);
    s.detail = "putting it back failed; its earlier bytes are kept in " + path;
    return s;
  }
  *outcome = PutBack::kPutBack;
  return {};
}

}  // namespace ppf
