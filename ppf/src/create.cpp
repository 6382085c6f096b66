// The patch creator: header and validation block, then the records as the packer chooses them,
// their bytes fetched from the images at emission time, then the file description.
#include "ppf/create.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ppf/file.h"
#include "ppf/packer.h"
#include "ppf/verify.h"
#include "writer_faults.h"

namespace ppf {
namespace {

// Sequential writer with a large buffer. Remembers the last bytes written.
class PatchWriter {
 public:
  explicit PatchWriter(File& file) : file_(file), buffer_(kBuffer) {}

  void Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
      const std::size_t take = std::min(n, kBuffer - used_);
      std::memcpy(buffer_.data() + used_, p, take);
      Commit(take);
      p += take;
      n -= take;
    }
  }

  // Room for n bytes (at most a record's) to be filled in place, then committed.
  unsigned char* Reserve(std::size_t n) {
    if (kBuffer - used_ < n) Flush();
    return buffer_.data() + used_;
  }
  void Commit(std::size_t n) {
    used_ += n;
    written_ += n;
    if (used_ == kBuffer) Flush();
  }

  void Flush() {
    if (used_ == 0) return;
    KeepTail(flushed_tail_);
#ifdef PPF_WRITER_FAULTS
    std::vector<unsigned char> spoiled;
    if (testing::SpoilPatchBytes(flushed_, buffer_.data(), used_, &spoiled)) {
      ok_ = ok_ && (spoiled.empty() || file_.WriteAt(flushed_, spoiled.data(), spoiled.size()));
      flushed_ += used_;
      used_ = 0;
      return;
    }
#endif
    if (ok_ && !file_.WriteAt(flushed_, buffer_.data(), used_)) ok_ = false;
    flushed_ += used_;
    used_ = 0;
  }

  bool ok() const { return ok_; }
  std::uint64_t written() const { return written_; }
  // The last kTail bytes written (zeros before the first kTail bytes).
  static constexpr std::size_t kTail = 8;
  const unsigned char* tail() {
    std::memcpy(tail_, flushed_tail_, kTail);
    KeepTail(tail_);
    return tail_;
  }

 private:
  // Moves the buffer's last bytes into `tail`, which holds those written before the buffer.
  void KeepTail(unsigned char* tail) const {
    if (used_ >= kTail) {
      std::memcpy(tail, buffer_.data() + used_ - kTail, kTail);
    } else {
      std::memmove(tail, tail + used_, kTail - used_);
      std::memcpy(tail + kTail - used_, buffer_.data(), used_);
    }
  }

  static constexpr std::size_t kBuffer = 1 << 20;
  File& file_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t written_ = 0;
  unsigned char flushed_tail_[kTail] = {};
  unsigned char tail_[kTail] = {};
  bool ok_ = true;
};

// Positional reads through a small cache: records come in ascending order. Where they come
// close together, most fall into a block read for an earlier one, and the blocks grow up to
// 256 KiB; a record far from the last block gets a small block of its own, so that scattered
// records do not cost a large read each.
class RecordBytes {
 public:
  explicit RecordBytes(const File& file) : file_(file) {}

  bool Get(std::uint64_t offset, std::size_t n, unsigned char* out) {
    if (offset > file_.size() || n > file_.size() - offset) return false;
    if (offset < start_ || offset + n > start_ + held_) {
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
    }
    std::memcpy(out, cache_.data() + (offset - start_), n);
    return true;
  }

 private:
  static constexpr std::size_t kCache = 256 * 1024;
  static constexpr std::size_t kSmall = 4096;  // more than a record with its neighbours
  const File& file_;
  std::vector<unsigned char> cache_;
  std::size_t held_ = 0;  // bytes of cache_ that hold the file from start_
  std::uint64_t start_ = 0;
};

}  // namespace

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
      if (!a.ReadAt(at, block, n)) return Fail(Error::kReadFailed, original);
    }
    writer.Put(block, sizeof block);
  }

  RecordBytes new_bytes(b), old_bytes(a);
  Status record_error;
  auto emit = [&](std::uint64_t offset, std::uint32_t length) {
    if (!record_error.ok()) return;
    // The record is put together in the writer's buffer.
    const std::size_t size = 9 + length * (options.undo ? 2u : 1u);
    unsigned char* record = writer.Reserve(size);
    StoreLe(record, offset, 8);
    record[8] = static_cast<unsigned char>(length);
    if (!new_bytes.Get(offset, length, record + 9)) {
      record_error = Fail(Error::kReadFailed, modified);
      return;
    }
    if (options.undo) {
      // Past the original's end its undo bytes are the zeros it was extended with.
      unsigned char* undo = record + 9 + length;
      const std::uint32_t from_original =
          offset >= a.size()
              ? 0
              : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, a.size() - offset));
      std::memset(undo + from_original, 0, length - from_original);
      if (from_original > 0 && !old_bytes.Get(offset, from_original, undo)) {
        record_error = Fail(Error::kReadFailed, original);
        return;
      }
    }
    writer.Commit(size);
  };
  // A stretch the packer could not decide in memory is compared again, past the original's end
  // (with resize) against the zeros it is extended with, as in the first pass.
  auto rescan = [&](std::uint64_t begin, std::uint64_t end, const RecordPacker::RunSink& add) {
    if (FindChangedRunsInStretch(a, common, b, begin, end, add).ok()) return true;
    record_error = Fail(Error::kReadFailed, original + " / " + modified);
    return false;
  };
  RecordPacker packer(options.undo, emit, rescan);
  std::uint64_t changed_bytes = 0;  // for the check: every one of them must lie in a record
  const RunSink add_run = [&](std::uint64_t offset, std::uint64_t run_length) {
    changed_bytes += run_length;
    packer.AddChangedRun(offset, run_length);
  };
  const RunBatchSink add_runs = [&](const std::uint64_t* edges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) changed_bytes += edges[2 * i + 1] - edges[2 * i];
    packer.AddChangedRuns(edges, count);
  };
  s = FindChangedRunBatches(a, b, common, add_runs, progress, options.scan);
  if (!s.ok()) return Fail(s.error, original + " / " + modified);
  if (image_length > common) {
    s = FindChangedRunsInStretch(a, common, b, common, image_length, add_run, progress);
    if (!s.ok()) return Fail(s.error, modified);
  }
  packer.Finish(image_length);
  if (!record_error.ok()) return record_error;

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
  if (!writer.ok()) return Fail(Error::kWriteFailed, patch_path);
  if (options.check) {
    // The patch is read back from its file before it takes its name; one that fails is removed
    // with the pending file, and an earlier patch at the path is kept.
    s = CheckCreatedPatch(out.file(), a, b, written, changed_bytes);
    if (!s.ok()) {
      s.what = s.error == Error::kReadFailed ? original + " / " + modified : patch_path;
      return s;
    }
  }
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
