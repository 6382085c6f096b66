// Apply and undo: check everything first, then write the records, joining neighbours into
// larger writes and saving what each write overwrites, so that a run that fails half-way can put
// the image back as it was.
#include "ppf/apply.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ppf/file.h"

namespace ppf {
namespace {

constexpr std::size_t kMaxWrite = 1 << 20;  // the largest write the writer joins records into
constexpr std::size_t kEntryTail = 12;      // position (8 bytes) and length (4) of a saved run
constexpr std::size_t kReadWindow = 16 << 10;  // the least the saver reads of the image at once

Status Failure(Error error, const std::string& what, std::string detail) {
  Status s = Fail(error, what);
  s.detail = std::move(detail);
  return s;
}

// The image's bytes that a run overwrites, saved before each write. Each saved run is followed
// by its position and length, so that they are read back from the end, last saved first: bytes
// that two records both write come back right too. In memory, or in a file beside the image for
// runs that overwrite much; the file goes away with this object unless Keep() is called (it is
// an unfinished file of its own, so not even a killed run leaves it behind where the system can
// keep it nameless).
class SavedBytes {
 public:
  SavedBytes(File& image, std::uint64_t old_size) : image_(image), old_size_(old_size) {}
  SavedBytes(const SavedBytes&) = delete;
  SavedBytes& operator=(const SavedBytes&) = delete;

  Status UseFileBeside(const std::string& image_path) {
    path_ = image_path + kKeptSuffix;
    if (PendingFile::Create(path_, &pending_).ok()) return {};
    return Failure(Error::kWriteFailed, image_path,
                   "no file can be made beside it to save the bytes the patch overwrites, so "
                   "nothing was written");
  }

  // Saves the bytes at [offset, offset + n) that the image had before the run; bytes past its
  // old end need no saving, cutting the image back removes them.
  bool Save(std::uint64_t offset, std::size_t n) {
    if (offset >= old_size_) return true;
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, old_size_ - offset));
    buffer_.resize(keep + kEntryTail);
    if (!ReadImage(offset, buffer_.data(), keep)) return false;
    StoreLe(buffer_.data() + keep, offset, 8);
    StoreLe(buffer_.data() + keep + 8, keep, 4);
    // For a file, `memory_` holds what has not been written to it yet.
    memory_.insert(memory_.end(), buffer_.begin(), buffer_.end());
    end_ += buffer_.size();
    return !file_.is_open() || memory_.size() < kMaxWrite || WriteOut();
  }

  // Writes every saved run back, last saved first, cuts the image to its old length and flushes
  // it. Goes on past a write that fails, to put back as much as it can.
  bool Restore() {
    bool ok = true;
    std::uint64_t pos = end_;
    unsigned char tail[kEntryTail];
    while (pos > 0) {
      if (pos < kEntryTail || !ReadBack(pos - kEntryTail, tail, kEntryTail)) return false;
      const std::uint64_t offset = LoadLe(tail, 8);
      const std::uint64_t n = LoadLe(tail + 8, 4);
      if (n > pos - kEntryTail) return false;
      pos -= kEntryTail + n;
      buffer_.resize(static_cast<std::size_t>(n));
      if (!ReadBack(pos, buffer_.data(), buffer_.size())) return false;
      if (!image_.WriteAt(offset, buffer_.data(), buffer_.size())) ok = false;
    }
    return image_.Truncate(old_size_) && image_.Sync() && ok;
  }

  // Keeps the file of saved bytes (when there is one) and returns its path; empty when there is
  // none, or a file of that name is there already and is left alone.
  std::string Keep() {
    if (!file_.is_open()) return {};
    WriteOut();
    FileId existing;
    if (IdentityOf(path_, &existing) || !pending_.PutInPlace().ok()) return {};
    return path_;
  }

 private:
  // Reads the image through a window, so that records a few bytes apart cost one read. The
  // window may hold bytes that the run has since overwritten; those are saved wrongly, but
  // harmlessly: every byte's last restore comes from the first write that covered it, which was
  // saved before anything had changed it.
  bool ReadImage(std::uint64_t offset, unsigned char* out, std::size_t n) {
    if (offset < window_at_ || offset + n > window_at_ + window_.size()) {
      const auto size = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(n, kReadWindow), old_size_ - offset));
      window_.resize(size);
      window_at_ = offset;
      if (!image_.ReadAt(offset, window_.data(), size)) {
        window_.clear();
        return false;
      }
    }
    std::memcpy(out, window_.data() + (offset - window_at_), n);
    return true;
  }

  bool WriteOut() {
    const std::uint64_t at = end_ - memory_.size();
    if (!file_.WriteAt(at, memory_.data(), memory_.size())) return false;
    memory_.clear();
    return true;
  }

  bool ReadBack(std::uint64_t pos, unsigned char* out, std::size_t n) const {
    const std::uint64_t in_file = end_ - memory_.size();
    if (pos < in_file) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_file - pos));
      if (!file_.ReadAt(pos, out, k)) return false;
      pos += k;
      out += k;
      n -= k;
    }
    if (n > 0) std::memcpy(out, memory_.data() + (pos - in_file), n);
    return true;
  }

  static constexpr const char* kKeptSuffix = ".saved-bytes";

  File& image_;
  const std::uint64_t old_size_;
  PendingFile pending_;
  File& file_ = pending_.file();
  std::string path_;
  std::vector<unsigned char> memory_;  // all saved bytes, or those not yet in the file
  std::uint64_t end_ = 0;               // bytes saved so far, tails included
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> window_;  // the image's bytes at window_at_
  std::uint64_t window_at_ = 0;
};

// Collects contiguous writes into one, saving what each overwrites before it writes.
class ImageWriter {
 public:
  ImageWriter(File& image, SavedBytes& saved, const ApplyOptions& options)
      : image_(image), saved_(saved), fault_(options.write_fault) {}

  bool Put(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    if (!pending_.empty() && (offset != start_ + pending_.size() || pending_.size() >= kMaxWrite))
      Flush();
    if (pending_.empty()) start_ = offset;
    pending_.insert(pending_.end(), data, data + n);
    return ok();
  }
  void Flush() {
    if (pending_.empty() || !ok()) return;
    if (!saved_.Save(start_, pending_.size())) {
      save_failed_ = true;
    } else if ((fault_ && !fault_(start_, pending_.size())) ||
               !image_.WriteAt(start_, pending_.data(), pending_.size())) {
      write_failed_ = true;
    }
    pending_.clear();
  }
  bool ok() const { return !save_failed_ && !write_failed_; }
  bool save_failed() const { return save_failed_; }

 private:
  File& image_;
  SavedBytes& saved_;
  const std::function<bool(std::uint64_t, std::size_t)>& fault_;
  std::vector<unsigned char> pending_;
  std::uint64_t start_ = 0;
  bool save_failed_ = false;
  bool write_failed_ = false;
};

}  // namespace

Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const Progress& progress, PatchInfo* info_out) {
  ApplyOptions options;
  options.progress = progress;
  return ApplyPatch(patch_path, image_path, direction, options, info_out);
}

Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const ApplyOptions& options, PatchInfo* info_out) {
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
    return Failure(Error::kWriteFailed, image_path, "it cannot be opened for writing");
  const std::uint64_t old_size = image.size();

  if (info.has_original_size && !undo && info.original_size != old_size)
    return Fail(Error::kWrongFile, image_path);

  // One walk: what undo's validation block must look like, and how much the run overwrites.
  std::array<unsigned char, kValidationSize> expected = info.validation;
  const std::uint64_t at = info.validation_offset;
  std::uint64_t saved_size = 0;
  s = ForEachRecord(source, info, [&](const Record& r) {
    if (r.offset < old_size)
      saved_size += std::min<std::uint64_t>(r.length, old_size - r.offset) + kEntryTail;
    if (undo && info.has_validation) {
      const std::uint64_t lo = std::max(r.offset, at);
      const std::uint64_t hi = std::min(r.offset + r.length, at + kValidationSize);
      for (std::uint64_t p = lo; p < hi; ++p) expected[p - at] = r.data[p - r.offset];
    }
    return true;
  });
  if (!s.ok()) return Fail(s.error, patch_path);
  if (info.has_validation) {
    std::array<unsigned char, kValidationSize> actual{};
    if (old_size > at) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kValidationSize, old_size - at));
      if (!image.ReadAt(at, actual.data(), n)) return Fail(Error::kReadFailed, image_path);
    }
    if (actual != expected) return Fail(Error::kWrongFile, image_path);
  }

  // Room on the volume, counted as if every byte of the growth were written out: a damaged
  // position far past the end is refused here rather than turned into a huge sparse file.
  const std::uint64_t new_size = std::max(old_size, info.image_end);
  const bool saved_in_file = saved_size > options.memory_for_saved_bytes;
  const std::uint64_t needed = (new_size - old_size) + (saved_in_file ? saved_size : 0);
  const VolumeRoom room = RoomOf(image_path);
  if (new_size > room.largest_file) {
    return Failure(Error::kTooLarge, image_path,
                   "it would grow to " + std::to_string(new_size) + " bytes, and the largest file "
                   "there is " + std::to_string(room.largest_file) + " bytes");
  }
  if (needed > room.free_bytes) {
    return Failure(Error::kNoSpace, image_path,
                   "it needs " + std::to_string(needed) + " bytes more, and " +
                       std::to_string(room.free_bytes) + " bytes are free");
  }

  if (options.check_before) {
    s = options.check_before(info, image);
    if (!s.ok()) return s;
  }

  SavedBytes saved(image, old_size);
  if (saved_in_file) {
    s = saved.UseFileBeside(image_path);
    if (!s.ok()) return s;
  }
  if (options.dry_run) return {};

  ImageWriter writer(image, saved, options);
  std::uint64_t done = 0;
  s = ForEachRecord(source, info, [&](const Record& r) {
    if (!writer.Put(r.offset, undo ? r.undo : r.data, r.length)) return false;
    if (options.progress && (++done & 0xFFFF) == 0) options.progress(done, info.record_count);
    return true;
  });
  writer.Flush();
  const bool written = s.ok() && writer.ok() && image.Sync();
  const Status after = written && options.check_after ? options.check_after(info, image) : Status{};
  if (!written || !after.ok()) {
    Status failure = !s.ok()     ? Fail(s.error, patch_path)
                     : !written ? Fail(Error::kWriteFailed, image_path)
                                : after;
    const std::string said = written ? after.detail + "; " : std::string();
    if (saved.Restore()) {
      failure.detail = said + (writer.save_failed()
                                   ? "the bytes it would overwrite could not be saved; the file is unchanged"
                                   : "the file is unchanged");
    } else {
      failure.detail = said + "it could not be put back as it was and is partly changed";
      const std::string kept = saved.Keep();
      if (!kept.empty()) failure.detail += "; its earlier bytes are kept in " + kept;
    }
    return failure;
  }
  image.Close();
  if (options.progress) options.progress(info.record_count, info.record_count);
  return {};
}

}  // namespace ppf
