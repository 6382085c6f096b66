// Apply and undo: check everything first, then write the records, joining neighbours into
// larger writes.
#include "ppf/apply.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ppf/file.h"

namespace ppf {
namespace {

// Collects contiguous writes into one.
class ImageWriter {
 public:
  explicit ImageWriter(File& file) : file_(file) {}
  void Put(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    if (!pending_.empty() && (offset != start_ + pending_.size() || pending_.size() >= kMax))
      Flush();
    if (pending_.empty()) start_ = offset;
    pending_.insert(pending_.end(), data, data + n);
  }
  void Flush() {
    if (pending_.empty()) return;
    if (ok_ && !file_.WriteAt(start_, pending_.data(), pending_.size())) ok_ = false;
    pending_.clear();
  }
  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kMax = 1 << 20;
  File& file_;
  std::vector<unsigned char> pending_;
  std::uint64_t start_ = 0;
  bool ok_ = true;
};

}  // namespace

Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const Progress& progress, PatchInfo* info_out) {
  File patch;
  Status s = File::Open(patch_path, File::Mode::kRead, &patch);
  if (!s.ok()) return s;
  FileSource source(patch);
  PatchInfo info;
  s = ReadPatch(source, &info);
  if (!s.ok()) return Fail(s.error, patch_path);
  if (info_out != nullptr) *info_out = info;
  const bool undo = direction == Direction::kUndo;
  if (undo && !info.has_undo) return Fail(Error::kNoUndoData, patch_path);

  FileId image_id;
  if (IdentityOf(image_path, &image_id) && image_id == patch.id())
    return Fail(Error::kSameFile, image_path);
  File image;
  s = File::Open(image_path, File::Mode::kRead, &image);  // missing, folder, unreadable
  if (!s.ok()) return s;
  if (!File::Open(image_path, File::Mode::kReadWrite, &image).ok())
    return Fail(Error::kWriteFailed, image_path);

  if (info.has_original_size && !undo && info.original_size != image.size())
    return Fail(Error::kWrongFile, image_path);
  if (info.has_validation) {
    std::array<unsigned char, kValidationSize> expected = info.validation;
    const std::uint64_t at = info.validation_offset;
    if (undo) {
      s = ForEachRecord(source, info, [&](const Record& r) {
        const std::uint64_t lo = std::max(r.offset, at);
        const std::uint64_t hi = std::min(r.offset + r.length, at + kValidationSize);
        for (std::uint64_t p = lo; p < hi; ++p) expected[p - at] = r.data[p - r.offset];
        return true;
      });
      if (!s.ok()) return Fail(s.error, patch_path);
    }
    std::array<unsigned char, kValidationSize> actual{};
    if (image.size() > at) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kValidationSize, image.size() - at));
      if (!image.ReadAt(at, actual.data(), n)) return Fail(Error::kReadFailed, image_path);
    }
    if (actual != expected) return Fail(Error::kWrongFile, image_path);
  }

  ImageWriter writer(image);
  std::uint64_t done = 0;
  s = ForEachRecord(source, info, [&](const Record& r) {
    writer.Put(r.offset, undo ? r.undo : r.data, r.length);
    if (progress && (++done & 0xFFFF) == 0) progress(done, info.record_count);
    return writer.ok();
  });
  if (!s.ok()) return Fail(s.error, patch_path);
  writer.Flush();
  if (!writer.ok() || !image.Commit()) return Fail(Error::kWriteFailed, image_path);
  if (progress) progress(info.record_count, info.record_count);
  return {};
}

}  // namespace ppf
