// The patch creator: header and validation block, then the records as the packer chooses them,
// their bytes fetched from the images at emission time, then the file description.
#include "ppf/create.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ppf/file.h"
#include "ppf/packer.h"
#include "search.h"
#include "window.h"
#include "ppf/verify.h"
#include "writer_faults.h"

namespace ppf {
namespace {

// Sequential writer with a large buffer. Remembers the last bytes written. A full buffer is
// written by a thread of its own while the next one fills, so that the packer does not wait
// for the system's copy of the patch (a quarter of the caller's time on the densest changes).
// On a single processor, or where no thread can be had, it is written here.
class PatchWriter {
 public:
  explicit PatchWriter(File& file) : file_(file), buffer_(NewBuffer()) {
    if (UsableProcessors() < 2) return;  // a thread would only take turns with this one
    try {
      spare_ = NewBuffer();
      writing_ = std::thread([this] { WriteHandedOn(); });
    } catch (const std::exception&) {
      spare_.reset();
    }
  }
  ~PatchWriter() { EndThread(); }
  PatchWriter(const PatchWriter&) = delete;
  PatchWriter& operator=(const PatchWriter&) = delete;

  void Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
      const std::size_t take = std::min(n, kBuffer - used_);
      std::memcpy(buffer_.get() + used_, p, take);
      Commit(take);
      p += take;
      n -= take;
    }
  }

  // Room for n bytes (at most a record's) to be filled in place, then committed.
  unsigned char* Reserve(std::size_t n) {
    if (kBuffer - used_ < n) HandOn();
    return buffer_.get() + used_;
  }
  void Commit(std::size_t n) {
    used_ += n;
    written_ += n;
    if (used_ == kBuffer) HandOn();
  }

  // Writes everything put so far, and waits until it is written.
  void Flush() {
    HandOn();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !pending_; });
  }

  // Whether every write so far went through (ask after Flush).
  bool ok() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
  }
  std::uint64_t written() const { return written_; }
  // The last kTail bytes written (zeros before the first kTail bytes).
  static constexpr std::size_t kTail = 8;
  const unsigned char* tail() {
    std::memcpy(tail_, flushed_tail_, kTail);
    KeepTail(tail_);
    return tail_;
  }

 private:
  // The buffer's bytes go to the file: to the writing thread (once it has written the buffer
  // before) while this one goes on in the other buffer, or written here.
  void HandOn() {
    if (used_ == 0) return;
    KeepTail(flushed_tail_);
    const std::uint64_t at = flushed_;
    flushed_ += used_;
    if (!writing_.joinable()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ok_ && !WriteOut(at, buffer_.get(), used_)) ok_ = false;
      used_ = 0;
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !pending_; });
    buffer_.swap(spare_);
    pending_ = true;
    pending_at_ = at;
    pending_size_ = used_;
    used_ = 0;
    work_.notify_one();
  }

  // The writing thread: writes each buffer handed on (in spare_) until told to end.
  void WriteHandedOn() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return pending_ || ending_; });
      if (!pending_) return;
      if (ok_) {
        lock.unlock();
        const bool written = WriteOut(pending_at_, spare_.get(), pending_size_);
        lock.lock();
        if (!written) ok_ = false;
      }
      pending_ = false;
      idle_.notify_one();
    }
  }

  bool WriteOut(std::uint64_t at, const unsigned char* data, std::size_t n) {
#ifdef PPF_WRITER_FAULTS
    // The tests' build only: a test may have the bytes spoiled (or dropped) on their way out.
    std::vector<unsigned char> spoiled;
    if (testing::SpoilPatchBytes(at, data, n, &spoiled))
      return spoiled.empty() || file_.WriteAt(at, spoiled.data(), spoiled.size());
#endif
    return file_.WriteAt(at, data, n);
  }

  void EndThread() {
    if (!writing_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    work_.notify_one();
    writing_.join();
  }

  // Moves the buffer's last bytes into `tail`, which holds those written before the buffer.
  void KeepTail(unsigned char* tail) const {
    if (used_ >= kTail) {
      std::memcpy(tail, buffer_.get() + used_ - kTail, kTail);
    } else {
      std::memmove(tail, tail + used_, kTail - used_);
      std::memcpy(tail + kTail - used_, buffer_.get(), used_);
    }
  }

  static constexpr std::size_t kBuffer = 1 << 20;
  // Not cleared: a page is the process's own once a record is put on it, and a small patch
  // touches a few pages of one buffer. Clearing both took a third of the time of `c` on a pair
  // of 4 KiB files, at 512 page faults.
  using Buffer = std::unique_ptr<unsigned char[]>;
  static Buffer NewBuffer() { return Buffer(new unsigned char[kBuffer]); }

  File& file_;
  Buffer buffer_;  // being filled
  Buffer spare_;   // being written, or free
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t written_ = 0;
  unsigned char flushed_tail_[kTail] = {};
  unsigned char tail_[kTail] = {};
  // Shared with the writing thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_, idle_;
  bool pending_ = false;  // spare_ holds bytes to write at pending_at_
  std::uint64_t pending_at_ = 0;
  std::size_t pending_size_ = 0;
  bool ending_ = false;
  bool ok_ = true;
  std::thread writing_;
};

// Positional reads through a small cache: records come in ascending order. Where they come
// close together, most fall into a block read for an earlier one, and the blocks grow up to
// 256 KiB; a record far from the last block gets a small block of its own, so that scattered
// records do not cost a large read each.
class RecordBytes {
 public:
  explicit RecordBytes(const File& file) : file_(file) {}

  bool Get(std::uint64_t offset, std::size_t n, unsigned char* out) {
    // In the block held (which lies within the file), as most records are: one difference of
    // positions, as cheap as the 32-bit build can make it.
    std::uint64_t into = offset - start_;
    if (into > held_ || n > held_ - static_cast<std::size_t>(into)) {
      if (offset > file_.size() || n > file_.size() - offset) return false;
      const std::uint64_t left = file_.size() - offset;
      const bool near = offset >= start_ && offset - start_ < held_ + kSmall;
      // Blocks grow while the records keep coming close together (twice the last one's size
      // each time) and are small again after a jump.
      const std::size_t want = near ? std::min(kCache, 2 * std::max(held_, kSmall)) : kSmall;
      // The buffer is made once at its full size: growing it for each large block would clear
      // the block's bytes first, only for the read to overwrite them.
      if (cache_.empty()) cache_.resize(kCache);
      held_ = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
      start_ = offset;
      if (held_ < n || !file_.ReadAt(offset, cache_.data(), held_)) {
        held_ = 0;
        return false;
      }
      into = 0;
    }
    const unsigned char* from = cache_.data() + static_cast<std::size_t>(into);
    if (n <= kShort) {
      // Records of a few bytes come by the million on dense changes: a call of the C library's
      // copy would cost more than the copy.
      for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
    } else {
      std::memcpy(out, from, n);
    }
    return true;
  }

 private:
  static constexpr std::size_t kCache = 256 * 1024;
  static constexpr std::size_t kSmall = 4096;  // more than a record with its neighbours
  static constexpr std::size_t kShort = 16;
  const File& file_;
  std::vector<unsigned char> cache_;
  std::size_t held_ = 0;  // bytes of cache_ that hold the file from start_
  std::uint64_t start_ = 0;
};

// Lays the replacements over the runs a search finds in [begin, end): runs inside a replaced
// stretch are dropped, and the stretch's own runs against the original (zeros past its end)
// come in their place, so that the runs stay in ascending order.
class ReplacedRuns {
 public:
  ReplacedRuns(const std::vector<Replacement>& blocks, const File& original, std::uint64_t begin,
               std::uint64_t end, RunSink out)
      : blocks_(blocks), original_(original), begin_(begin), end_(end), out_(std::move(out)) {
    while (next_ < blocks_.size() && BlockEnd(next_) <= begin_) ++next_;
  }

  // Takes the run [s, e); false when the original could not be read.
  bool Add(std::uint64_t s, std::uint64_t e) {
    s = std::max(s, dropped_until_);
    while (s < e) {
      while (next_ < blocks_.size() && BlockEnd(next_) <= s) {
        if (!Emit(next_++)) return false;
      }
      if (next_ < blocks_.size() && blocks_[next_].offset < e) {
        if (s < blocks_[next_].offset) out_(s, blocks_[next_].offset - s);
        dropped_until_ = BlockEnd(next_);
        if (!Emit(next_++)) return false;
        s = std::max(s, dropped_until_);
      } else {
        out_(s, e - s);
        s = e;
      }
    }
    return true;
  }

  bool Finish() {
    while (next_ < blocks_.size()) {
      if (!Emit(next_++)) return false;
    }
    return true;
  }

 private:
  std::uint64_t BlockEnd(std::size_t i) const { return blocks_[i].offset + blocks_[i].bytes.size(); }

  bool Emit(std::size_t i) {
    const Replacement& block = blocks_[i];
    const std::uint64_t lo = std::max(begin_, block.offset);
    const std::uint64_t hi = std::min(end_, BlockEnd(i));
    if (lo >= hi) return true;
    const std::size_t n = block.bytes.size();
    old_.assign(n, 0);
    if (block.offset < original_.size()) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, original_.size() - block.offset));
      if (!original_.ReadAt(block.offset, old_.data(), k)) return false;
    }
    ScanBuffers(old_.data(), block.bytes.data(), n, [&](std::size_t at, std::size_t length) {
      const std::uint64_t rs = std::max(lo, block.offset + at);
      const std::uint64_t re = std::min(hi, block.offset + at + length);
      if (rs < re) out_(rs, re - rs);
      return true;
    });
    return true;
  }

  const std::vector<Replacement>& blocks_;
  const File& original_;
  const std::uint64_t begin_, end_;
  const RunSink out_;
  std::size_t next_ = 0;
  std::uint64_t dropped_until_ = 0;
  std::vector<unsigned char> old_;
};

}  // namespace

void OverlayReplacements(const std::vector<Replacement>& blocks, std::uint64_t offset,
                         std::size_t n, unsigned char* out) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                             [](std::uint64_t at, const Replacement& r) { return at < r.offset; });
  if (it != blocks.begin()) --it;
  for (; it != blocks.end() && it->offset < offset + n; ++it) {
    const std::uint64_t lo = std::max(offset, it->offset);
    const std::uint64_t hi = std::min(offset + n, it->offset + it->bytes.size());
    if (lo < hi)
      std::memcpy(out + (lo - offset), it->bytes.data() + (lo - it->offset), static_cast<std::size_t>(hi - lo));
  }
}

namespace {

// A failure while reading the inputs is what someone changing them looks like; and a change that
// was undone before the end (cut short and put back, rewritten with other bytes and back) leaves
// no trace in the bytes but one in the files' states. Either way the patch made is not to be
// trusted: an input that changed while it was read is told as such.
Status UnlessChanged(Status s, const File& a, const std::string& original, const File& b,
                     const std::string& modified) {
  if (a.ChangedSinceOpen(original)) return Fail(Error::kInputChanged, original);
  if (b.ChangedSinceOpen(modified)) return Fail(Error::kInputChanged, modified);
  return s;
}

}  // namespace

std::vector<unsigned char> PatchOfReplacements(const std::vector<Replacement>& replacements) {
  std::vector<unsigned char> patch(kHeader3Size, 0);
  std::memcpy(patch.data() + kMagicAt, kMagic3, kMagicSize);
  patch[kMethodAt] = kMethod3;
  std::memset(patch.data() + kDescriptionAt, ' ', kDescriptionSize);
  for (const Replacement& r : replacements) {
    for (std::size_t at = 0; at < r.bytes.size(); at += kMaxRecordLength) {
      const std::size_t n = std::min<std::size_t>(kMaxRecordLength, r.bytes.size() - at);
      unsigned char head[9];
      StoreLe(head, r.offset + at, 8);
      head[8] = static_cast<unsigned char>(n);
      patch.insert(patch.end(), head, head + 9);
      patch.insert(patch.end(), r.bytes.begin() + at, r.bytes.begin() + at + n);
    }
  }
  // An empty file description, so that no record's last bytes can pass for the end of one.
  patch.insert(patch.end(), kDizBegin, kDizBegin + kDizBeginSize);
  patch.insert(patch.end(), kDizEnd, kDizEnd + kDizEndSize);
  patch.insert(patch.end(), 2, 0);
  return patch;
}

Status CreatePatch(const std::string& original, const std::string& modified,
                   const std::string& patch_path, const CreateOptions& options,
                   const Progress& progress) {
  if (options.description.size() > kDescriptionSize) return Fail(Error::kDescriptionTooLong);
  if (options.has_file_id && options.file_id.size() > kMaxDizSize) return Fail(Error::kFileIdTooLong);

  File a, b;
  Status s = File::Open(original, File::Mode::kRead, &a);
  if (!s.ok()) return s;
  s = File::Open(modified, File::Mode::kRead, &b);
  if (!s.ok()) return s;
  if (a.size() != b.size() && !options.resize) return Fail(Error::kSizeMismatch);
  // The image the patch is made against: the original, cut or extended with zeros to this.
  const std::uint64_t image_length = b.size();
  const std::uint64_t common = std::min(a.size(), b.size());
  const bool replacing = !options.replacements.empty();
  if (patch_path.empty()) return Fail(Error::kCannotCreate, "the patch path is empty");
  FileId target;
  if (IdentityOf(patch_path, &target) && (target == a.id() || target == b.id()))
    return Fail(Error::kSameFile, patch_path);
  if (IsFolder(patch_path)) return Fail(Error::kPatchIsFolder, patch_path);

  PendingFile out;
  s = PendingFile::Create(patch_path, &out);
  if (!s.ok()) return s;
  PatchWriter writer(out.file());

  unsigned char header[kHeader3Size];
  std::memcpy(header + kMagicAt, kMagic3, kMagicSize);
  header[kMethodAt] = kMethod3;
  std::memset(header + kDescriptionAt, ' ', kDescriptionSize);
  std::memcpy(header + kDescriptionAt, options.description.data(), options.description.size());
  header[kImageTypeAt] = static_cast<unsigned char>(options.image_type);
  header[kValidationFlagAt] = options.validation ? 1 : 0;
  header[kUndoFlagAt] = options.undo ? 1 : 0;
  header[kUnusedAt] = 0;
  writer.Put(header, sizeof header);

  if (options.validation) {
    // An image that ends before the block does contributes zeros for the missing bytes.
    unsigned char block[kValidationSize] = {};
    const std::uint64_t at = ValidationOffset(options.image_type);
    if (a.size() > at) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kValidationSize, a.size() - at));
      if (!a.ReadAt(at, block, n))
        return UnlessChanged(FailWith(Error::kReadFailed, original, a.last_error()), a, original,
                             b, modified);
    }
    writer.Put(block, sizeof block);
  }

  RecordBytes new_bytes(b), old_bytes(a);
  RecordStarts starts;  // for the check
  Status record_error;
  // Out of the way of the records' path, which its strings would otherwise cost a frame and
  // registers at every record.
  const auto read_failed = [&](const std::string& path,
                                const File& file) __attribute__((noinline, cold)) {
    record_error = FailWith(Error::kReadFailed, path, file.last_error());
  };
  auto emit = [&, undo = options.undo](std::uint64_t offset, std::uint32_t length) {
    if (!record_error.ok()) return;
    starts.Add(writer.written(), offset);
    // The record is put together in the writer's buffer.
    const std::size_t size = RecordCost(length, undo);
    unsigned char* record = writer.Reserve(size);
    StoreLe(record, offset, 8);
    record[8] = static_cast<unsigned char>(length);
    if (!new_bytes.Get(offset, length, record + 9)) {
      read_failed(modified, b);
      return;
    }
    if (replacing) OverlayReplacements(options.replacements, offset, length, record + 9);
    if (options.undo) {
      // Past the original's end its undo bytes are the zeros it was extended with.
      unsigned char* undo = record + 9 + length;
      const std::uint32_t from_original =
          offset >= a.size()
              ? 0
              : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, a.size() - offset));
      std::memset(undo + from_original, 0, length - from_original);
      if (from_original > 0 && !old_bytes.Get(offset, from_original, undo)) {
        read_failed(original, a);
        return;
      }
    }
    writer.Commit(size);
  };
  // A stretch the packer could not decide in memory is compared again, past the original's end
  // (with resize) against the zeros it is extended with, as in the first pass, and with the
  // replacements laid over it as there.
  // The system's word for a failed read of the pair: the original's, else the modified file's.
  const auto pair_error = [&] { return a.last_error() != 0 ? a.last_error() : b.last_error(); };
  // Without replacements the stretch within both files goes through the same search as the first
  // pass, its runs in batches, on the thread that calls it, in windows of 256 KiB. The packer
  // calls it from as many threads at once as the search has workers, each with two buffers of its
  // own (1 MiB windows gained nothing, and took 8 MiB more at the peak on 5 bytes changed, 2 the
  // same). A failure is told once the packer has finished.
  ScanOptions again = options.scan;
  again.window = std::size_t{256} << 10;
  const RecordPacker::Rescan rescan = [&](std::uint64_t begin, std::uint64_t end,
                                          const RecordPacker::RunBatchSink& add) {
    const RunSink add_one = [&](std::uint64_t offset, std::uint64_t n) {
      const std::uint64_t edges[2] = {offset, offset + n};
      HandOnAsBatches(edges, 1, add);
    };
    bool found;
    if (replacing) {
      ReplacedRuns replaced(options.replacements, a, begin, end, add_one);
      bool original_read = true;
      const RunSink to_replaced = [&](std::uint64_t offset, std::uint64_t n) {
        original_read = original_read && replaced.Add(offset, offset + n);
      };
      found = FindChangedRunsInStretch(a, common, b, begin, end, to_replaced).ok() &&
              original_read && replaced.Finish();
    } else {
      const std::uint64_t within = std::max(begin, std::min(end, common));
      found = FindChangedRunBatchesBetween(a, b, begin, within, add, again).ok() &&
              FindChangedRunsInStretch(a, common, b, within, end, add_one).ok();
    }
    return found;
  };
  PackerLimits limits;
  limits.rescan_threads = SearchThreads(options.scan);
  RecordPacker packer(options.undo, emit, rescan, limits);
  const auto to_packer = [&](std::uint64_t offset, std::uint64_t n) { packer.AddChangedRun(offset, n); };
  // With replacements every run goes through them on its way to the packer.
  ReplacedRuns replaced(options.replacements, a, 0, image_length, to_packer);
  bool original_read = true;
  const RunSink add_run = [&](std::uint64_t offset, std::uint64_t run_length) {
    if (!replacing) {
      to_packer(offset, run_length);
    } else if (original_read) {
      original_read = replaced.Add(offset, offset + run_length);
    }
  };
  const RunBatchSink add_runs = [&](const RunBatch& batch) {
    if (!replacing) return packer.AddChangedRuns(batch);
    for (std::size_t i = 0; i < batch.count; ++i)
      add_run(batch.begin(i), batch.end(i) - batch.begin(i));
  };
  s = FindChangedRunBatches(a, b, common, add_runs, progress, options.scan);
  if (!s.ok()) {
    return UnlessChanged(FailWith(s.error, original + " / " + modified, pair_error()), a, original,
                         b, modified);
  }
  if (image_length > common) {
    s = FindChangedRunsInStretch(a, common, b, common, image_length, add_run, progress);
    if (!s.ok()) {
      return UnlessChanged(FailWith(s.error, modified, pair_error()), a, original, b, modified);
    }
  }
  if (replacing && !(original_read && replaced.Finish())) return Fail(Error::kReadFailed, original);
  // For the check: every changed byte must lie in a record.
  const std::uint64_t changed_bytes = packer.ChangedBytes();
  packer.Finish(image_length);
  if (!packer.ok() && record_error.ok())
    record_error = FailWith(Error::kReadFailed, original + " / " + modified, pair_error());
  if (!record_error.ok()) return UnlessChanged(record_error, a, original, b, modified);

  CreateOptions written = options;  // what the patch says, as the check compares it
  if (options.complete_file_id) {
    s = options.complete_file_id(&written.file_id);
    if (!s.ok()) return s;
    written.has_file_id = true;
    if (written.file_id.size() > kMaxDizSize) return Fail(Error::kFileIdTooLong);
  }
  // Without a file description, a patch whose last bytes happen to read like the end of one
  // would be misread; an empty description settles it.
  const unsigned char* tail = writer.tail();
  const bool looks_like_diz = std::memcmp(tail + PatchWriter::kTail - 6, ".DIZ", 4) == 0;
  if (written.has_file_id || looks_like_diz) {
    const std::string text = written.has_file_id ? written.file_id : std::string();
    writer.Put(kDizBegin, kDizBeginSize);
    writer.Put(text.data(), text.size());
    writer.Put(kDizEnd, kDizEndSize);
    unsigned char length[2];
    StoreLe(length, text.size(), 2);
    writer.Put(length, 2);
  }
  writer.Flush();
  if (!writer.ok()) return FailWith(Error::kWriteFailed, patch_path, out.file().last_error());
  if (options.check) {
    // The patch is read back from its file before it takes its name; one that fails is removed
    // with the pending file, and an earlier patch at the path is kept.
    s = CheckCreatedPatch(out.file(), a, b, written, changed_bytes, &starts.starts());
    if (!s.ok()) {
      s.what = s.error == Error::kReadFailed ? original + " / " + modified : patch_path;
      return UnlessChanged(s, a, original, b, modified);
    }
  }
  // The last look at the inputs, once every byte of the patch has been read from them and before
  // the patch takes its name.
  s = UnlessChanged({}, a, original, b, modified);
  if (!s.ok()) return s;
  a.Close();
  b.Close();
  return out.PutInPlace();
}

}  // namespace ppf

#ifdef PPF_WRITER_FAULTS
namespace ppf::testing {
std::function<void(std::uint64_t, std::vector<unsigned char>&)> g_spoil_patch;
}  // namespace ppf::testing
#endif
