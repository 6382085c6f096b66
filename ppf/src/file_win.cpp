// Files on Windows: wide-character Win32 handles, positional I/O through OVERLAPPED offsets
// (64-bit also in the 32-bit build).
#include <windows.h>

#include <string>

#include "ppf/file.h"
#include "common/utf16.h"

namespace ppf {
namespace {

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Bigger single transfers gain nothing and some file systems refuse them.
constexpr std::size_t kMaxTransfer = 16u << 20;

}  // namespace

bool File::is_open() const { return handle_ != -1; }

void File::Close() {
  if (handle_ != -1) CloseHandle(H(handle_));
  handle_ = -1;
}

static bool IdOfHandle(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

Status File::Open(const std::string& path, Mode mode, File* out) {
  if (path.empty()) return Fail(Error::kEmptyPath);
  const std::wstring wide = utf16::Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
      return Fail(Error::kNotFound, path);
    return Fail(Error::kCannotOpen, path);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(Error::kIsFolder, path);
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD share = mode == Mode::kRead ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
  HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Fail(Error::kNotFound, path);
    return Fail(Error::kCannotOpen, path);
  }
  LARGE_INTEGER size;
  FileId id;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || !IdOfHandle(h, &id)) {
    CloseHandle(h);
    return Fail(Error::kCannotOpen, path);
  }
  out->Close();
  out->handle_ = reinterpret_cast<std::intptr_t>(h);
  out->size_ = static_cast<std::uint64_t>(size.QuadPart);
  out->id_ = id;
  out->writable_ = mode == Mode::kReadWrite;
  return {};
}

Status File::CreateTempBeside(const std::string& target, File* out, std::string* temp_path) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    HANDLE h = CreateFileW(utf16::Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return Fail(Error::kCannotCreate, target);
    }
    FileId id;
    IdOfHandle(h, &id);
    out->Close();
    out->handle_ = reinterpret_cast<std::intptr_t>(h);
    out->size_ = 0;
    out->id_ = id;
    out->writable_ = true;
    *temp_path = name;
    return {};
  }
  return Fail(Error::kCannotCreate, target);
}

std::ptrdiff_t File::ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
  return ReadFile(H(handle_), buffer, want, &got, &ov) ? static_cast<std::ptrdiff_t>(got) : -1;
}

std::ptrdiff_t File::WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  OVERLAPPED ov = At(offset);
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
  return WriteFile(H(handle_), buffer, want, &put, &ov) ? static_cast<std::ptrdiff_t>(put) : -1;
}

bool File::Commit() {
  if (handle_ == -1) return false;
  bool ok = true;
  if (writable_ && !FlushFileBuffers(H(handle_))) ok = false;
  if (!CloseHandle(H(handle_))) ok = false;
  handle_ = -1;
  return ok;
}

// NTFS logs metadata only and its flush does not wait for other files' data: the plain flush.
bool File::CommitForRename() { return Commit(); }

bool IdentityOf(const std::string& path, FileId* id) {
  if (path.empty()) return false;
  // Opening with no access rights reads the identity even of a file opened exclusively.
  HANDLE h = CreateFileW(utf16::Widen(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdOfHandle(h, id);
  CloseHandle(h);
  return ok;
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(utf16::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(utf16::Widen(from).c_str(), utf16::Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(utf16::Widen(path).c_str()) != 0; }

}  // namespace ppf
