// Files in the browser. The page hands the library the File objects the user chose, and a sink
// for the patch; there is no file system to speak of. Inputs are read a slice at a time
// (File.slice in the page's worker), never whole, and the patch goes out a piece at a time to
// the page, which writes it to the file the user picked or gathers it into a Blob. Positions
// travel to JavaScript as doubles, exact up to 2^53.
//
// The JavaScript side lives in frontend/web/worker.js: a table of open handles (a File, or the
// patch on its way out) and of the names the page registered for the chosen files.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ppf/file.h"
#include "unfinished.h"

// Each returns -1 for a name or handle it does not know, or a failed transfer.
EM_JS(double, drovane_file_open, (const char* path), {
  return DrovaneFiles.open(UTF8ToString(path));
});
// The index of the chosen file the name stands for: its identity, the same for every handle.
EM_JS(double, drovane_file_identity, (const char* path), {
  return DrovaneFiles.identity(UTF8ToString(path));
});
EM_JS(double, drovane_file_size, (int handle), { return DrovaneFiles.size(handle); });
// Waits for the bytes: the module is paused meanwhile and the worker goes on fetching what the
// search will read next.
EM_ASYNC_JS(int, drovane_file_read, (int handle, double offset, void* buffer, int n), {
  return await DrovaneFiles.read(handle, offset, buffer, n);
});
EM_JS(int, drovane_file_write, (int handle, double offset, const void* buffer, int n), {
  return DrovaneFiles.write(handle, offset, buffer, n);
});
EM_JS(void, drovane_file_close, (int handle), { DrovaneFiles.close(handle); });
EM_JS(int, drovane_output_create, (const char* path), {
  return DrovaneFiles.create(UTF8ToString(path));
});
EM_JS(int, drovane_output_finish, (const char* path), {
  return DrovaneFiles.finish(UTF8ToString(path));
});
EM_JS(void, drovane_output_discard, (const char* path), {
  DrovaneFiles.discard(UTF8ToString(path));
});

namespace ppf {

namespace {
// The most one transfer moves: the scan's windows are smaller, and a bound keeps each slice's
// copy in JavaScript small.
constexpr std::size_t kMaxTransfer = std::size_t{16} << 20;
}  // namespace

bool File::is_open() const { return handle_ >= 0; }

void File::Close() {
  if (handle_ >= 0) drovane_file_close(static_cast<int>(handle_));
  handle_ = -1;
}

Status File::Open(const std::string& path, Mode mode, File* out) {
  if (path.empty()) return Fail(Error::kEmptyPath);
  if (mode != Mode::kRead) return Fail(Error::kCannotOpen, path);  // the chosen files are read only
  const double handle = drovane_file_open(path.c_str());
  if (handle < 0) return Fail(Error::kNotFound, path);
  const double size = drovane_file_size(static_cast<int>(handle));
  if (size < 0) {
    drovane_file_close(static_cast<int>(handle));
    return Fail(Error::kCannotOpen, path);
  }
  out->Close();
  out->handle_ = static_cast<std::intptr_t>(handle);
  out->size_ = static_cast<std::uint64_t>(size);
  out->id_ = FileId{1, static_cast<std::uint64_t>(drovane_file_identity(path.c_str()))};
  out->writable_ = false;
  out->StateNow(&out->opened_);
  return {};
}

Status PendingFile::Create(const std::string& target, PendingFile* out) {
  out->Discard();
  const int handle = drovane_output_create(target.c_str());
  if (handle < 0) return Fail(Error::kCannotCreate, target);
  out->file_.handle_ = handle;
  out->file_.size_ = 0;
  out->file_.id_ = FileId{2, static_cast<std::uint64_t>(handle)};
  out->file_.writable_ = true;
  out->target_ = target;
  // The name the page knows the patch by until it is complete: Discard gives it up.
  out->temp_path_ = target;
  out->slot_ = -1;
  return {};
}

Status PendingFile::PutInPlace() {
  if (file_.handle_ < 0) return Fail(Error::kWriteFailed, target_);
  file_.Close();
  if (drovane_output_finish(target_.c_str()) != 0) {
    Discard();
    return Fail(Error::kWriteFailed, target_);
  }
  temp_path_.clear();
  return {};
}

namespace unfinished {

void RemoveNoted(const char* path) { drovane_output_discard(path); }

}  // namespace unfinished

std::ptrdiff_t File::ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  if (n > kMaxTransfer) n = kMaxTransfer;
  return drovane_file_read(static_cast<int>(handle_), static_cast<double>(offset), buffer,
                           static_cast<int>(n));
}

std::ptrdiff_t File::WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  if (!writable_) return -1;
  if (n > kMaxTransfer) n = kMaxTransfer;
  return drovane_file_write(static_cast<int>(handle_), static_cast<double>(offset), buffer,
                            static_cast<int>(n));
}

bool File::HoldsAtLeast(std::uint64_t n) const {
  // A chosen File is a snapshot: it does not change under us; one whose file on disk has since
  // changed fails its reads instead.
  return handle_ >= 0 && size_ >= n;
}

bool File::Truncate(std::uint64_t) { return false; }  // nothing here is cut or extended

bool File::Sync() { return handle_ >= 0; }

VolumeRoom RoomOf(const std::string&) { return {}; }

bool IdentityOf(const std::string& path, FileId* id) {
  if (path.empty()) return false;
  const double index = drovane_file_identity(path.c_str());
  if (index < 0) return false;
  *id = FileId{1, static_cast<std::uint64_t>(index)};
  return true;
}

bool IsFolder(const std::string&) { return false; }

// The page patches no image and reads no folders: its files are the two the user chose and the
// patch it hands out, so what applying, mending and whole discs need of a file system is not
// there.
bool File::RunAt(std::uint64_t, bool* hole, std::uint64_t* end) const {
  *hole = false;
  *end = size();
  return handle_ >= 0;
}

bool File::PunchHole(std::uint64_t, std::uint64_t) { return false; }

bool SyncFolderOf(const std::string&) { return true; }

bool RemoveFile(const std::string& path) {
  FileId id;
  return !IdentityOf(path, &id);  // nothing the page did not make is there to be removed
}

bool FilesInFolder(const std::string&, std::vector<std::string>*) { return false; }

bool MakeFolder(const std::string&) { return false; }

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A chosen file is a snapshot the browser holds: one changed on the disk since it was chosen can
// no longer be read, which is how the page learns of it, so its state is what it was at the
// choice.
bool File::StateNow(FileState* out) const {
  if (handle_ < 0) return false;
  *out = FileState{};
  out->id = id_;
  out->size = size_;
  return true;
}

// The browser reports no system error codes.
std::string SystemMessage(int code) {
  return code == 0 ? std::string() : "error " + std::to_string(code);
}

SystemCause CauseOf(int code) { return code == 0 ? SystemCause::kNone : SystemCause::kOther; }

}  // namespace ppf
