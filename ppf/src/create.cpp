// The patch creator: header and validation block, then the records as the packer chooses them,
// their bytes fetched from the images at emission time, then the file description.
#include "ppf/create.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ppf/file.h"
#include "ppf/packer.h"

namespace ppf {
namespace {

// Sequential writer with a large buffer. Remembers the last bytes written.
class PatchWriter {
 public:
  explicit PatchWriter(File& file) : file_(file) { buffer_.reserve(kBuffer); }

  void Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (n >= kTail) {
      std::memcpy(tail_, p + n - kTail, kTail);
    } else {
      std::memmove(tail_, tail_ + n, kTail - n);
      std::memcpy(tail_ + kTail - n, p, n);
    }
    written_ += n;
    while (n > 0) {
      const std::size_t take = std::min(n, kBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      n -= take;
      if (buffer_.size() == kBuffer) Flush();
    }
  }

  void Flush() {
    if (buffer_.empty()) return;
    if (ok_ && !file_.WriteAt(flushed_, buffer_.data(), buffer_.size())) ok_ = false;
    flushed_ += buffer_.size();
    buffer_.clear();
  }

  bool ok() const { return ok_; }
  std::uint64_t written() const { return written_; }
  // The last kTail bytes written (zeros before the first kTail bytes).
  static constexpr std::size_t kTail = 8;
  const unsigned char* tail() const { return tail_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;
  File& file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t flushed_ = 0;
  std::uint64_t written_ = 0;
  unsigned char tail_[kTail] = {};
  bool ok_ = true;
};

// Positional reads through a small cache: records come in ascending order. Where they come
// close together, most fall into the large block read for an earlier one; a record far from the
// last block gets a small block of its own, so that scattered records do not cost a large read
// each.
class RecordBytes {
 public:
  explicit RecordBytes(const File& file) : file_(file) {}

  bool Get(std::uint64_t offset, std::size_t n, unsigned char* out) {
    if (offset > file_.size() || n > file_.size() - offset) return false;
    if (offset < start_ || offset + n > start_ + cache_.size()) {
      const std::uint64_t left = file_.size() - offset;
      const bool near = offset >= start_ && offset - start_ < cache_.size() + kSmall;
      const std::size_t want = near ? kCache : kSmall;
      cache_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, left)));
      start_ = offset;
      if (cache_.size() < n || !file_.ReadAt(offset, cache_.data(), cache_.size())) {
        cache_.clear();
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
  std::uint64_t start_ = 0;
};

// Removes the temporary file unless the patch was moved into place.
class TempGuard {
 public:
  TempGuard(File& file, std::string path) : file_(file), path_(std::move(path)) {}
  ~TempGuard() {
    if (!path_.empty()) {
      file_.Close();
      RemoveFile(path_);
    }
  }
  void Release() { path_.clear(); }

 private:
  File& file_;
  std::string path_;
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
  if (a.size() != b.size()) return Fail(Error::kSizeMismatch);
  if (patch_path.empty()) return Fail(Error::kCannotCreate, "the patch path is empty");
  FileId target;
  if (IdentityOf(patch_path, &target) && (target == a.id() || target == b.id()))
    return Fail(Error::kSameFile, patch_path);
  if (IsFolder(patch_path)) return Fail(Error::kPatchIsFolder, patch_path);

  File out;
  std::string temp_path;
  s = File::CreateTempBeside(patch_path, &out, &temp_path);
  if (!s.ok()) return s;
  TempGuard guard(out, temp_path);
  PatchWriter writer(out);

  unsigned char header[kHeader3Size];
  std::memcpy(header, "PPF30", 5);
  header[5] = kMethod3;
  std::memset(header + 6, ' ', kDescriptionSize);
  std::memcpy(header + 6, options.description.data(), options.description.size());
  header[56] = static_cast<unsigned char>(options.image_type);
  header[57] = options.validation ? 1 : 0;
  header[58] = options.undo ? 1 : 0;
  header[59] = 0;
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
  unsigned char record[9 + 2 * kMaxRecordLength];
  RecordPacker packer(options.undo, [&](std::uint64_t offset, std::uint32_t length) {
    if (!record_error.ok()) return;
    StoreLe(record, offset, 8);
    record[8] = static_cast<unsigned char>(length);
    if (!new_bytes.Get(offset, length, record + 9)) {
      record_error = Fail(Error::kReadFailed, modified);
      return;
    }
    if (options.undo && !old_bytes.Get(offset, length, record + 9 + length)) {
      record_error = Fail(Error::kReadFailed, original);
      return;
    }
    writer.Put(record, 9 + length * (options.undo ? 2u : 1u));
  });
  s = FindChangedRuns(
      a, b, a.size(), [&](std::uint64_t offset, std::uint64_t length) {
        packer.AddChangedRun(offset, length);
      },
      progress, options.scan);
  if (!s.ok()) return Fail(s.error, original + " / " + modified);
  packer.Finish(a.size());
  if (!record_error.ok()) return record_error;

  // Without a file description, a patch whose last bytes happen to read like the end of one
  // would be misread; an empty description settles it.
  const unsigned char* tail = writer.tail();
  const bool looks_like_diz = std::memcmp(tail + PatchWriter::kTail - 6, ".DIZ", 4) == 0;
  if (options.has_file_id || looks_like_diz) {
    const std::string text = options.has_file_id ? options.file_id : std::string();
    writer.Put(kDizBegin, kDizBeginSize);
    writer.Put(text.data(), text.size());
    writer.Put(kDizEnd, kDizEndSize);
    unsigned char length[2];
    StoreLe(length, text.size(), 2);
    writer.Put(length, 2);
  }
  writer.Flush();
  if (!writer.ok()) return Fail(Error::kWriteFailed, patch_path);
  if (!out.CommitForRename()) return Fail(Error::kWriteFailed, patch_path);
  a.Close();
  b.Close();
  if (!RenameReplacing(temp_path, patch_path)) return Fail(Error::kRenameFailed, patch_path);
  guard.Release();
  return {};
}

}  // namespace ppf
