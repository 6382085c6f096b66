// The creator's check of its own patch, and the replay of any patch over a pair of files.
#include "ppf/verify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "ppf/format.h"
#include "ppf/reader.h"
#include "records.h"
#include "window.h"

namespace ppf {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

std::string Hex(std::uint64_t v, int digits = 0) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0 || static_cast<int>(out.size()) < digits);
  return out;
}

std::string At(std::uint64_t offset) {
  return "at offset " + std::to_string(offset) + " (0x" + Hex(offset) + ")";
}

std::string ByteText(unsigned char b) { return "0x" + Hex(b, 2); }

// Reads a file as an image of `length` bytes: cut to it, or extended with zeros past the file's
// end. Requests come in ascending order; blocks grow while they come close together and are
// small again after a jump, so that scattered records cost a small read each (on a pair with
// records 100 KiB apart, 512-byte reads take a quarter less time than 4 KiB ones).
class ImageBytes {
 public:
  // `over`, when given, is laid over what is read: the replacements a patch was made with.
  ImageBytes(const File& file, std::uint64_t length,
             const std::vector<Replacement>* over = nullptr)
      : file_(file), length_(length), over_(over != nullptr && !over->empty() ? over : nullptr) {}

  // Forgets the block held, keeping the buffer: for the next stretch of requests, which may
  // start anywhere.
  void Reset() {
    held_ = 0;
    start_ = 0;
  }

  // `n` bytes at `offset` (within the length), valid until the next call; null on a read error.
  const unsigned char* Get(std::uint64_t offset, std::size_t n) {
    // In the block held, as most requests are: one difference of positions.
    std::uint64_t into = offset - start_;
    if (into > held_ || n > held_ - static_cast<std::size_t>(into)) {
      const bool near = offset >= start_ && offset - start_ < held_ + kNear;
      std::size_t want = near ? std::min(kLarge, 2 * std::max(held_, kSmall)) : kSmall;
      want = std::max(want, n);
      if (cache_.size() < want) cache_.resize(want);
      held_ = static_cast<std::size_t>(std::min<std::uint64_t>(want, length_ - offset));
      start_ = offset;
      const std::uint64_t in_file = file_.size() > offset ? file_.size() - offset : 0;
      const auto from_file = static_cast<std::size_t>(std::min<std::uint64_t>(held_, in_file));
      if (from_file > 0 && !file_.ReadAt(offset, cache_.data(), from_file)) {
        held_ = 0;
        return nullptr;
      }
      std::memset(cache_.data() + from_file, 0, held_ - from_file);
      if (over_ != nullptr) OverlayReplacements(*over_, start_, held_, cache_.data());
      into = 0;
    }
    return cache_.data() + static_cast<std::size_t>(into);
  }

 private:
  static constexpr std::size_t kSmall = 512;      // more than a record
  static constexpr std::size_t kNear = 16 << 10;  // records closer than this share blocks
  static constexpr std::size_t kLarge = 1 << 20;
  const File& file_;
  const std::uint64_t length_;
  const std::vector<Replacement>* const over_;
  std::vector<unsigned char> cache_;
  std::size_t held_ = 0;
  std::uint64_t start_ = 0;
};

// Walks the records of [info.records_begin, info.records_end) in patch order, reading only their
// positions and lengths out of large blocks of the patch, and calls on_record(offset, length, at)
// for each, `at` being where the record starts in the patch; on_record returning false stops the
// walk. Far cheaper per record than a visit with its bytes, for a first pass that only needs to
// know where the records lie. Errors: kTruncated, kCorrupt, kReadFailed.
template <typename F>
Status WalkRecords(const ByteSource& patch, const PatchInfo& info, F&& on_record) {
  const std::size_t position_size = info.version == 3 ? 8 : 4;
  constexpr std::size_t kBlock = 4 << 20;
  std::vector<unsigned char> block;
  std::uint64_t block_at = 0;
  for (std::uint64_t at = info.records_begin; at < info.records_end;) {
    const std::uint64_t left = info.records_end - at;
    if (left < position_size + 1) return Fail(Error::kTruncated);
    if (at < block_at || at + position_size + 1 > block_at + block.size()) {
      block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left)));
      block_at = at;
      if (!patch.ReadAt(at, block.data(), block.size())) return Fail(Error::kReadFailed);
    }
    const unsigned char* p = block.data() + (at - block_at);
    const std::uint64_t offset = LoadPosition(p, position_size);
    const std::uint32_t length = p[position_size];
    if (length == 0 || offset > kMaxPosition) return Fail(Error::kCorrupt);
    const std::uint64_t size = RecordSize(info, length);
    if (left < size) return Fail(Error::kTruncated);
    if (!on_record(offset, length, at)) break;
    at += size;
  }
  return {};
}

// The validation block an image of `image` gives at `at`: zeros past its end.
bool BlockOf(const File& image, std::uint64_t at, std::array<unsigned char, kValidationSize>* block) {
  block->fill(0);
  if (image.size() <= at) return true;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kValidationSize, image.size() - at));
  return image.ReadAt(at, block->data(), n);
}

Status NotOut(std::string detail) {
  Status s = Fail(Error::kPatchDidNotCheckOut);
  s.detail = std::move(detail);
  return s;
}

// The first byte in [0, end) outside every record at which the original (as an image of the
// modified file's length) and the modified file differ; kNone when there is none.
Status FirstUncoveredChange(const ByteSource& patch, const PatchInfo& info, const File& original,
                            const File& modified, const std::vector<Replacement>& replacements,
                            std::uint64_t* found) {
  const std::uint64_t end = modified.size();
  ImageBytes a(original, end), b(modified, end, &replacements);
  *found = kNone;
  bool read_failed = false;
  const auto scan_gap = [&](std::uint64_t from, std::uint64_t to) {
    constexpr std::size_t kStep = 64 << 10;
    for (std::uint64_t at = from; at < to && *found == kNone;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, to - at));
      const unsigned char* pa = a.Get(at, n);
      const unsigned char* pb = b.Get(at, n);
      if (pa == nullptr || pb == nullptr) {
        read_failed = true;
        return;
      }
      const std::size_t i = FirstDifferent(pa, pb, n);
      if (i < n) *found = at + i;
      at += n;
    }
  };
  std::uint64_t covered = 0;
  Status s = ForEachRecord(patch, info, [&](const Record& r) {
    if (r.offset > covered) scan_gap(covered, std::min(r.offset, end));
    covered = std::max(covered, r.offset + r.length);
    return *found == kNone && !read_failed;
  });
  if (!s.ok()) return s;
  if (*found == kNone && !read_failed && covered < end) scan_gap(covered, end);
  if (read_failed) return Fail(Error::kReadFailed);
  return {};
}

// What the threads of the check find in one stretch of records.
struct StretchResult {
  Status status;               // the first fault found in the stretch, or a read error
  std::uint64_t differing = 0;  // bytes at which the records' data differ from the original
  // Where the stretch's first record writes and where its last one ends, in the image; kNone
  // when it has none.
  std::uint64_t first = kNone, end = kNone;
};

constexpr unsigned kCheckThreads = 6;

// The fault of a record that starts before the one before it ends.
Status OutOfOrder(std::uint64_t offset) {
  return NotOut(At(offset) + " a record starts before the end of the one before it");
}

// The fault of a record past the image's end.
Status PastTheEnd(std::uint64_t offset, std::uint64_t end) {
  return NotOut(At(offset) + " a record reaches past the modified file's end (" +
                std::to_string(end) + " bytes)");
}

// What the reader says of records that do not read back.
Status ReadBack(const Status& s) {
  return s.error == Error::kReadFailed
             ? s
             : NotOut(std::string("read back from its file, ") + ErrorMessage(s.error));
}

// Compares each record of the stretch with the modified image (its data) and the original (its
// undo data), counts where its data differ from the original, and checks that the stretch's
// records ascend without overlapping and stay inside the image of `end` bytes.
// `new_bytes` and `old_bytes` read the modified image and the original; each thread keeps its own
// for all its stretches.
void CheckStretch(const ByteSource& patch, const PatchInfo& stretch, ImageBytes& new_bytes,
                  ImageBytes& old_bytes, std::uint64_t end, StretchResult* result) {
  new_bytes.Reset();
  old_bytes.Reset();
  Status s = VisitRecords(patch, stretch, [&](const Record& r) {
    if (result->end != kNone && r.offset < result->end) {
      result->status = OutOfOrder(r.offset);
      return false;
    }
    if (r.offset > end || r.length > end - r.offset) {
      result->status = PastTheEnd(r.offset, end);
      return false;
    }
    if (result->first == kNone) result->first = r.offset;
    result->end = r.offset + r.length;
    const unsigned char* want = new_bytes.Get(r.offset, r.length);
    const unsigned char* was = old_bytes.Get(r.offset, r.length);
    if (want == nullptr || was == nullptr) {
      result->status = Fail(Error::kReadFailed);
      return false;
    }
    const std::size_t i = FirstDifferent(r.data, want, r.length);
    if (i < r.length) {
      result->status = NotOut(At(r.offset + i) + " a record writes " + ByteText(r.data[i]) +
                              " where the modified file has " + ByteText(want[i]));
      return false;
    }
    if (r.undo != nullptr) {
      const std::size_t j = FirstDifferent(r.undo, was, r.length);
      if (j < r.length) {
        result->status = NotOut(At(r.offset + j) + " a record's undo data hold " +
                                ByteText(r.undo[j]) + " where the original has " + ByteText(was[j]));
        return false;
      }
    }
    result->differing += CountDifferent(r.data, was, r.length);
    return true;
  });
  if (!s.ok() && result->status.ok()) result->status = ReadBack(s);
}

}  // namespace

Status CheckCreatedPatch(const File& patch_file, const File& original, const File& modified,
                         const CreateOptions& options, std::uint64_t changed_bytes,
                         const std::vector<std::uint64_t>* starts) {
  FileSource patch(patch_file);
  PatchInfo info;
  Status s = ReadPatchHeader(patch, &info);
  if (!s.ok()) return ReadBack(s);

  std::string description(kDescriptionSize, ' ');
  description.replace(0, options.description.size(), options.description);
  if (info.version != 3) return NotOut("it reads back as a patch of version " + std::to_string(info.version));
  if (info.description != description) return NotOut("its description is not the one given");
  if (info.image_type != options.image_type) return NotOut("its image type is not the one asked for");
  if (info.has_validation != options.validation)
    return NotOut(options.validation ? "it has no validation block" : "it has a validation block");
  if (info.has_undo != options.undo)
    return NotOut(options.undo ? "it has no undo data" : "it has undo data");

  if (info.has_validation) {
    std::array<unsigned char, kValidationSize> block;
    if (!BlockOf(original, info.validation_offset, &block)) return Fail(Error::kReadFailed);
    const std::size_t i = FirstDifferent(block.data(), info.validation.data(), kValidationSize);
    if (i < kValidationSize) {
      return NotOut(At(info.validation_offset + i) + " its validation block holds " +
                    ByteText(info.validation[i]) + " where the original has " + ByteText(block[i]));
    }
  }

  // No file description asked for: none, or the empty one that keeps the last record from
  // reading like the end of one.
  const bool diz_right = options.has_file_id
                             ? info.has_file_id && info.file_id == options.file_id
                             : !info.has_file_id || info.file_id.empty();
  if (!diz_right) return NotOut("its file_id.diz is not the text given");

  // The stretches of records that threads of the check read through the reader and compare
  // with both images, each checking its records' order too; the stretches' borders are checked
  // after. They begin at the writer's starts where those fit the patch read back, else where
  // one walk over every record finds starts by the same rule (see RecordStarts).
  const std::uint64_t end = modified.size();
  const bool fits = starts != nullptr && !starts->empty() &&
                    starts->front() == info.records_begin && starts->back() < info.records_end &&
                    std::adjacent_find(starts->begin(), starts->end(),
                                       std::greater_equal<std::uint64_t>()) == starts->end();
  std::vector<std::uint64_t> walked;
  if (!fits) {
    RecordStarts cut;
    s = WalkRecords(patch, info, [&](std::uint64_t offset, std::uint32_t, std::uint64_t at) {
      cut.Add(at, offset);
      return true;
    });
    if (!s.ok()) return ReadBack(s);
    walked = cut.starts();
    starts = &walked;
  }
  const std::size_t count = starts->size();
  std::vector<StretchResult> results(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    PatchInfo stretch = info;
    ImageBytes new_bytes(modified, end, &options.replacements), old_bytes(original, end);
    for (std::size_t i; (i = next++) < count;) {
      stretch.records_begin = (*starts)[i];
      stretch.records_end = i + 1 < count ? (*starts)[i + 1] : info.records_end;
      CheckStretch(patch, stretch, new_bytes, old_bytes, end, &results[i]);
    }
  };
  std::vector<std::thread> pool;
  const unsigned threads = std::min<unsigned>(
      kCheckThreads, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned t = 1; t < threads && t < count; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  // In the patch's order: each stretch's first record after the end of the one before, and the
  // first fault of all.
  std::uint64_t covered = 0, differing = 0;
  for (const StretchResult& r : results) {
    if (r.first != kNone && r.first < covered) return OutOfOrder(r.first);
    if (!r.status.ok()) return r.status;
    if (r.end != kNone) covered = r.end;
    differing += r.differing;
  }

  if (covered != end) {
    return NotOut(At(covered) + " the records end, short of the modified file's end (" +
                  std::to_string(end) + " bytes)");
  }
  if (differing != changed_bytes) {
    // Some change lies outside every record: find the first one for the message.
    std::uint64_t first = kNone;
    s = FirstUncoveredChange(patch, info, original, modified, options.replacements, &first);
    if (!s.ok()) return s;
    if (first != kNone) return NotOut(At(first) + " a changed byte lies in no record");
    return NotOut("its records change " + std::to_string(differing) + " bytes of the original, " +
                  "where the search found " + std::to_string(changed_bytes));
  }
  return {};
}

namespace {

// One record of a replayed patch whose records are out of order, as the windows need it.
struct Entry {
  std::uint64_t offset;
  std::uint64_t at;       // where the record starts in the patch
  std::uint32_t order;    // its place in the patch
  std::uint32_t length;
};

// The replay: the result, a window at a time, compared with the modified file. The usual patch
// has its records in ascending order, and a window then needs only the stretch of the patch that
// holds the records reaching into it (found in one quick walk and kept per window, so memory
// stays small whatever the number of records). A patch in any other order gets an index of every
// record, sorted by position, and each window lays its records over in the patch's order.
class Replay {
 public:
  Replay(const File& original, const File& modified, const File& patch, const PatchInfo& info)
      : original_(original), modified_(modified), patch_(patch), info_(info) {}

  // Finds where the records lie; `span` is the stretch of the result to compare.
  Status Index(std::uint64_t span) {
    span_ = span;
    windows_ = (span + kWindow - 1) / kWindow;
    ranges_.assign(static_cast<std::size_t>(windows_), {kNone, 0});
    FileSource source(patch_);
    std::uint64_t covered = 0;
    Status s = WalkRecords(source, info_, [&](std::uint64_t offset, std::uint32_t length,
                                              std::uint64_t at) {
      if (offset < covered) return in_order_ = false;
      covered = offset + length;
      Count(offset, length);
      if (offset < span_) {
        const std::uint64_t last = (std::min(offset + length, span_) - 1) / kWindow;
        for (std::uint64_t w = offset / kWindow; w <= last; ++w) {
          auto& range = ranges_[static_cast<std::size_t>(w)];
          if (range.first == kNone) range.first = at;
          range.second = at + RecordSize(info_, length);
        }
      }
      return true;
    });
    if (!s.ok() || in_order_) return s;
    ranges_.clear();
    records_ = 0;
    image_end_ = 0;
    s = WalkRecords(source, info_, [&](std::uint64_t offset, std::uint32_t length, std::uint64_t at) {
      entries_.push_back({offset, at, static_cast<std::uint32_t>(entries_.size()), length});
      Count(offset, length);
      return true;
    });
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& x, const Entry& y) { return x.offset < y.offset; });
    return s;
  }

  // Compares [0, span) of the result with the modified file on `threads` threads.
  void Run(unsigned threads, const Progress& progress) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < windows_; ++t) pool.emplace_back([this] { Work({}); });
    Work(progress);
    for (std::thread& t : pool) t.join();
  }

  // Compares only [0, span) (at most the stretch indexed).
  void Shorten(std::uint64_t span) {
    span_ = std::min(span_, span);
    windows_ = (span_ + kWindow - 1) / kWindow;
  }

  std::uint64_t image_end() const { return image_end_; }
  std::uint64_t records() const { return records_; }
  std::uint64_t first_difference() const { return first_difference_; }
  std::uint64_t first_undo_difference() const { return first_undo_difference_; }
  bool read_failed() const { return read_failed_; }

 private:
  static constexpr std::size_t kWindow = 2u << 20;

  void Count(std::uint64_t offset, std::uint32_t length) {
    ++records_;
    image_end_ = std::max(image_end_, offset + length);
  }

  void Work(const Progress& progress) {
    std::vector<unsigned char> result(kWindow), wanted(kWindow), undone, original, bytes;
    std::vector<const Entry*> here;
    for (std::uint64_t w; (w = next_++) < windows_;) {
      const std::uint64_t begin = w * kWindow;
      if (begin >= std::min(first_difference_.load(), first_undo_difference_.load())) break;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, span_ - begin));
      if (!ReadImage(original_, begin, n, result.data()) ||
          !modified_.ReadAt(begin, wanted.data(), n)) {
        read_failed_ = true;
        break;
      }
      if (info_.has_undo) {
        original.assign(result.begin(), result.begin() + n);
        undone.assign(wanted.begin(), wanted.begin() + n);
      }
      const bool laid = in_order_ ? LayStretch(w, begin, n, &bytes, result.data(), undone.data())
                                  : LayEntries(begin, n, &here, result.data(), undone.data());
      if (!laid) {
        read_failed_ = true;
        break;
      }
      Lower(&first_difference_, begin, result.data(), wanted.data(), n);
      if (info_.has_undo) Lower(&first_undo_difference_, begin, undone.data(), original.data(), n);
      if (progress) progress(begin + n, span_);
    }
  }

  // The original's bytes [begin, begin + n), zeros past its end.
  static bool ReadImage(const File& file, std::uint64_t begin, std::size_t n, unsigned char* out) {
    const auto from_file = static_cast<std::size_t>(
        file.size() > begin ? std::min<std::uint64_t>(n, file.size() - begin) : 0);
    std::memset(out + from_file, 0, n - from_file);
    return from_file == 0 || file.ReadAt(begin, out, from_file);
  }

  // Lays one record's data over the result's window and its undo data over the modified file's.
  void Lay(std::uint64_t offset, std::uint32_t length, const unsigned char* data,
           std::uint64_t begin, std::size_t n, unsigned char* result, unsigned char* undone) const {
    const std::uint64_t lo = std::max(offset, begin);
    const std::uint64_t hi = std::min(offset + length, begin + n);
    if (lo >= hi) return;
    const auto k = static_cast<std::size_t>(hi - lo);
    std::memcpy(result + (lo - begin), data + (lo - offset), k);
    if (info_.has_undo) std::memcpy(undone + (lo - begin), data + length + (lo - offset), k);
  }

  // In-order patches: the window's stretch of the patch, read at once and walked.
  bool LayStretch(std::uint64_t w, std::uint64_t begin, std::size_t n,
                  std::vector<unsigned char>* bytes, unsigned char* result, unsigned char* undone) {
    const auto& range = ranges_[static_cast<std::size_t>(w)];
    if (range.first == kNone) return true;
    bytes->resize(static_cast<std::size_t>(range.second - range.first));
    if (!patch_.ReadAt(range.first, bytes->data(), bytes->size())) return false;
    const std::size_t position_size = info_.version == 3 ? 8 : 4;
    for (std::size_t at = 0; at < bytes->size();) {  // the walk in Index found them whole
      const unsigned char* p = bytes->data() + at;
      const std::uint32_t length = p[position_size];
      const std::uint64_t offset = LoadPosition(p, position_size);
      Lay(offset, length, p + position_size + 1, begin, n, result, undone);
      at += RecordSize(info_, length);
    }
    return true;
  }

  // Any other patch: the records that reach into the window, in the patch's order.
  bool LayEntries(std::uint64_t begin, std::size_t n, std::vector<const Entry*>* here,
                  unsigned char* result, unsigned char* undone) {
    here->clear();
    const std::uint64_t from = begin > 255 ? begin - 255 : 0;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), from,
                               [](const Entry& e, std::uint64_t v) { return e.offset < v; });
    for (; it != entries_.end() && it->offset < begin + n; ++it) {
      if (it->offset + it->length > begin) here->push_back(&*it);
    }
    std::sort(here->begin(), here->end(),
              [](const Entry* x, const Entry* y) { return x->order < y->order; });
    const std::size_t head = info_.version == 3 ? 9 : 5;
    unsigned char record[9 + 2 * 255];
    for (const Entry* e : *here) {
      if (!patch_.ReadAt(e->at, record, RecordSize(info_, e->length)))
        return false;
      Lay(e->offset, e->length, record + head, begin, n, result, undone);
    }
    return true;
  }

  static void Lower(std::atomic<std::uint64_t>* first, std::uint64_t begin, const unsigned char* a,
                    const unsigned char* b, std::size_t n) {
    if (std::memcmp(a, b, n) == 0) return;
    const std::uint64_t at = begin + FirstDifferent(a, b, n);
    std::uint64_t now = first->load();
    while (at < now && !first->compare_exchange_weak(now, at)) {
    }
  }

  const File& original_;
  const File& modified_;
  const File& patch_;
  const PatchInfo& info_;
  bool in_order_ = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // per window, in the patch
  std::vector<Entry> entries_;
  std::uint64_t records_ = 0;
  std::uint64_t image_end_ = 0;
  std::uint64_t span_ = 0;
  std::uint64_t windows_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> first_difference_{kNone};
  std::atomic<std::uint64_t> first_undo_difference_{kNone};
  std::atomic<bool> read_failed_{false};
};

Status DoesNotTurn(std::string detail) {
  Status s = Fail(Error::kPatchDoesNotTurn);
  s.detail = std::move(detail);
  return s;
}

}  // namespace

Status ReplayPatch(const std::string& original_path, const std::string& modified_path,
                   const std::string& patch_path, ReplayReport* report, const Progress& progress) {
  File patch, original, modified;
  Status s = File::Open(patch_path, File::Mode::kRead, &patch);
  if (!s.ok()) return s;
  s = File::Open(original_path, File::Mode::kRead, &original);
  if (!s.ok()) return s;
  s = File::Open(modified_path, File::Mode::kRead, &modified);
  if (!s.ok()) return s;
  FileSource source(patch);
  PatchInfo info;
  s = ReadPatchHeader(source, &info);
  if (!s.ok()) return Fail(s.error, patch_path);

  // An applier refuses the original first when the patch says it belongs to another file.
  if (info.has_original_size && info.original_size != original.size())
    return Fail(Error::kWrongFile, original_path);
  if (info.has_validation) {
    std::array<unsigned char, kValidationSize> block;
    if (!BlockOf(original, info.validation_offset, &block)) return Fail(Error::kReadFailed, original_path);
    if (block != info.validation) return Fail(Error::kWrongFile, original_path);
  }

  // The result is as long as the original or the farthest record; the part to compare is known
  // only after the walk, so the walk indexes up to the modified file's end.
  Replay replay(original, modified, patch, info);
  s = replay.Index(modified.size());
  if (!s.ok()) return Fail(s.error, patch_path);
  const std::uint64_t result_size = std::max(original.size(), replay.image_end());
  const std::uint64_t span = std::min(result_size, modified.size());
  const unsigned threads = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
  replay.Shorten(span);
  replay.Run(threads, progress);
  if (replay.read_failed()) return Fail(Error::kReadFailed, original_path + " / " + modified_path + " / " + patch_path);
  if (report != nullptr) report->records = replay.records();
  info.image_end = replay.image_end();

  if (replay.first_difference() != kNone) {
    return DoesNotTurn(At(replay.first_difference()) + " the patched original differs from the "
                       "modified file");
  }
  if (result_size < modified.size()) {
    return DoesNotTurn(At(result_size) + " the patched original ends, and the modified file has " +
                       std::to_string(modified.size()) + " bytes");
  }
  if (info.image_end > modified.size()) {
    return DoesNotTurn(At(modified.size()) + " the modified file ends, and the patch writes on "
                       "up to byte " + std::to_string(info.image_end - 1));
  }
  if (replay.first_undo_difference() != kNone) {
    return DoesNotTurn(At(replay.first_undo_difference()) + " the undo data differ from the "
                       "original, so undoing the patch would not give it back");
  }
  if (report != nullptr) report->original_tail = result_size - modified.size();
  return {};
}

}  // namespace ppf
