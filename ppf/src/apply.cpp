// Apply and undo: check everything first, then journal what the run will overwrite, then write
// the records, joining neighbours into larger writes, then drop the journal. A run that cannot
// finish lays the journal back; one that is killed leaves it for the next run.
#include "ppf/apply.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "journal_file.h"
#include "ppf/file.h"
#include "ppf/journal.h"

namespace ppf {
namespace {

constexpr std::size_t kMaxWrite = 1 << 20;  // the largest write the writer joins records into

Status Failure(Error error, const std::string& what, std::string detail) {
  Status s = Fail(error, what);
  s.detail = std::move(detail);
  return s;
}

bool Stop(const ApplyOptions& options) { return options.stop_requested && options.stop_requested(); }

// Collects contiguous writes into one. Its buffer is made at once, so that a run that has
// begun writing asks for no more memory.
class ImageWriter {
 public:
  ImageWriter(File& image, const ApplyOptions& options) : image_(image), fault_(options.write_fault) {
    pending_.reserve(kMaxWrite + 256);
  }

  bool Put(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    if (!pending_.empty() && (offset != start_ + pending_.size() || pending_.size() >= kMaxWrite))
      Flush();
    if (pending_.empty()) start_ = offset;
    pending_.insert(pending_.end(), data, data + n);
    return ok_;
  }
  bool Flush() {
    if (pending_.empty() || !ok_) return ok_;
    if ((fault_ && !fault_(start_, pending_.size())) ||
        !image_.WriteAt(start_, pending_.data(), pending_.size()))
      ok_ = false;
    pending_.clear();
    return ok_;
  }

 private:
  File& image_;
  const std::function<bool(std::uint64_t, std::size_t)>& fault_;
  std::vector<unsigned char> pending_;
  std::uint64_t start_ = 0;
  bool ok_ = true;
};

// What the checks found out about a run before it writes anything.
struct Plan {
  PatchInfo info;
  bool undo = false;
  std::uint64_t old_size = 0, new_size = 0;
};

// Everything a run checks before it writes: the patch, the image, the validation block and the
// room on the volume. Opens `image` for writing.
Status Check(const std::string& patch_path, const std::string& image_path, Direction direction,
             const ApplyOptions& options, const ByteSource& source, const FileId* patch_id,
             File& image, Plan* plan) {
  PatchInfo& info = plan->info;
  Status s = ReadPatch(source, &info);
  if (!s.ok()) return Fail(s.error, patch_path);
  const bool undo = plan->undo = direction == Direction::kUndo;
  if (undo && !info.has_undo) return Fail(Error::kNoUndoData, patch_path);

  FileId image_id;
  if (patch_id != nullptr && IdentityOf(image_path, &image_id) && image_id == *patch_id)
    return Fail(Error::kSameFile, image_path);
  s = File::Open(image_path, File::Mode::kRead, &image);  // missing, folder, unreadable
  if (!s.ok()) return s;
  if (!File::Open(image_path, File::Mode::kReadWrite, &image).ok())
    return Failure(Error::kWriteFailed, image_path, "it cannot be opened for writing");
  FileId journal_id;
  const std::string journal_path = JournalPath(image_path);
  if (IdentityOf(journal_path, &journal_id)) {
    return Failure(Error::kPartlyChanged, image_path,
                   "an interrupted run's journal is beside it (" + journal_path +
                       "); it must be put back first");
  }
  const std::uint64_t old_size = plan->old_size = image.size();
  if (info.has_original_size && !undo && info.original_size != old_size)
    return Fail(Error::kWrongFile, image_path);

  // One walk: what undo's validation block must look like, and what the journal will hold.
  std::array<unsigned char, kValidationSize> expected = info.validation;
  const std::uint64_t at = info.validation_offset;
  const std::uint64_t new_size = plan->new_size = std::max(old_size, info.image_end);
  journal::Writer counted(image, old_size, new_size);
  bool read_ok = true, stopped = false;
  s = ForEachRecord(source, info, [&](const Record& r) {
    if (Stop(options)) return !(stopped = true);
    if (!counted.Save(r.offset, r.length)) return read_ok = false;
    if (undo && info.has_validation) {
      const std::uint64_t lo = std::max(r.offset, at);
      const std::uint64_t hi = std::min(r.offset + r.length, at + kValidationSize);
      for (std::uint64_t p = lo; p < hi; ++p) expected[p - at] = r.data[p - r.offset];
    }
    return true;
  });
  if (!s.ok()) return Fail(s.error, patch_path);
  if (stopped) return Failure(Error::kStopped, image_path, "the file is unchanged");
  if (!read_ok) return Fail(Error::kReadFailed, image_path);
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
  const VolumeRoom room = RoomOf(image_path);
  const std::uint64_t needed = (new_size - old_size) + counted.size() + counted.hole_bytes() +
                               (room.copy_on_write ? counted.data_bytes() : 0);
  if (new_size > room.largest_file) {
    return Failure(Error::kTooLarge, image_path,
                   "it would grow to " + std::to_string(new_size) + " bytes, and the largest file "
                   "there is " + std::to_string(room.largest_file) + " bytes");
  }
  if (needed > room.free_bytes) {
    return Failure(Error::kNoSpace, image_path,
                   "it needs " + std::to_string(needed) + " bytes more, with its journal" +
                       (room.copy_on_write ? " and the copies the volume makes of what it "
                                             "overwrites" : "") +
                       ", and " + std::to_string(room.free_bytes) + " bytes are free");
  }
  if (options.check_before) return options.check_before(info, image);
  return {};
}

// The one way back: lays the run's journal on the image. `failure` says why the run ends.
Status PutBack(Status failure, journal::Restorer& restorer, const std::string& journal_path,
               File& image, const std::string& image_path) {
  if (restorer.Check(journal_path, image) == journal::Restorer::Found::kSound &&
      restorer.LayBack(journal_path, image)) {
    failure.detail = (failure.detail.empty() ? "" : failure.detail + "; ") + "the file is unchanged";
    return failure;
  }
  return Failure(Error::kPartlyChanged, image_path,
                 std::string(ErrorMessage(failure.error)) +
                     ", and so did putting it back; its earlier bytes are kept in " + journal_path);
}

// `patch_id` is the patch file's identity, or null for a patch that is no file.
Status Run(const ByteSource& source, const std::string& patch_path, const FileId* patch_id,
           const std::string& image_path, Direction direction, const ApplyOptions& options,
           PatchInfo* info_out, bool* touched) {
  File image;
  Plan plan;
  Status s = Check(patch_path, image_path, direction, options, source, patch_id, image, &plan);
  if (info_out != nullptr && plan.info.version != 0) *info_out = plan.info;
  if (!s.ok()) return s;
  const PatchInfo& info = plan.info;
  const std::string journal_path = JournalPath(image_path);

  // Everything the way back needs is made before the journal, so that it can be taken whatever
  // runs out later.
  journal::Restorer restorer;
  journal::Writer journal(image, plan.old_size, plan.new_size);
  if (!journal.Create(journal_path).ok()) {
    return Failure(Error::kWriteFailed, image_path,
                   "no journal can be made beside it for the bytes the patch overwrites, so "
                   "nothing was written");
  }
  if (options.dry_run) return {};

  const std::uint64_t total = 2 * info.record_count;
  std::uint64_t done = 0;
  bool saved = true, stopped = false;
  s = ForEachRecord(source, info, [&](const Record& r) {
    if (Stop(options)) return !(stopped = true);
    if (!journal.Save(r.offset, r.length)) return saved = false;
    if (options.progress && (++done & 0xFFFF) == 0) options.progress(done, total);
    return true;
  });
  if (!s.ok()) return Fail(s.error, patch_path);
  if (stopped) return Failure(Error::kStopped, image_path, "the file is unchanged");
  if (!saved || !journal.Complete().ok()) {
    return Failure(Error::kWriteFailed, image_path,
                   "its journal " + journal_path + " could not be written; the file is unchanged");
  }

  *touched = true;
  Status failure;
  try {
    ImageWriter writer(image, options);
    done = info.record_count;
    s = ForEachRecord(source, info, [&](const Record& r) {
      if (Stop(options)) return !(stopped = true);
      if (!writer.Put(r.offset, plan.undo ? r.undo : r.data, r.length)) return false;
      if (options.progress && (++done & 0xFFFF) == 0) options.progress(done, total);
      return true;
    });
    const bool written = writer.Flush();
    if (!s.ok()) {
      failure = Fail(s.error, patch_path);
    } else if (stopped || Stop(options)) {
      failure = Fail(Error::kStopped, image_path);
    } else if (!written || !image.Sync()) {
      failure = Fail(Error::kWriteFailed, image_path);
    } else if (options.check_after &&
               !(failure = options.check_after(info, image)).ok()) {
      // The result is not what the patch promises: put back like a failed write.
    } else if (options.before_journal_removed) {
      options.before_journal_removed();
    }
  } catch (const std::bad_alloc&) {
    failure = Fail(Error::kOutOfMemory, image_path);
  }
  if (!failure.ok()) return PutBack(failure, restorer, journal_path, image, image_path);

  if (!RemoveFile(journal_path) || !SyncFolderOf(journal_path)) {
    return Failure(Error::kWriteFailed, image_path,
                   "the patch was written, but its journal " + journal_path +
                       " could not be removed; remove it, or the next run puts the file back "
                       "as it was before");
  }
  image.Close();
  if (options.progress) options.progress(total, total);
  return {};
}

Status RunCatching(const ByteSource& source, const std::string& patch_path, const FileId* patch_id,
                   const std::string& image_path, Direction direction, const ApplyOptions& options,
                   PatchInfo* info_out) {
  bool touched = false;
  try {
    return Run(source, patch_path, patch_id, image_path, direction, options, info_out, &touched);
  } catch (const std::bad_alloc&) {
    // Before the image changed (the journal, if any, went with the unwinding), or while a
    // message was being put together after the way back had been taken.
    return Failure(Error::kOutOfMemory, image_path,
                   touched ? "see whether its journal " + JournalPath(image_path) + " is left"
                           : "the file is unchanged");
  }
}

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
  const FileId patch_id = patch.id();
  return RunCatching(FileSource(patch), patch_path, &patch_id, image_path, direction, options,
                     info_out);
}

Status ApplyPatch(const ByteSource& patch, const std::string& patch_name,
                  const std::string& image_path, Direction direction, const ApplyOptions& options,
                  PatchInfo* info_out) {
  return RunCatching(patch, patch_name, nullptr, image_path, direction, options, info_out);
}

}  // namespace ppf
