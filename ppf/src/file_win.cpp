// Files on Windows: wide-character Win32 handles, positional I/O with 64-bit offsets (also in
// the 32-bit build) through the system's own transfer calls, or ReadFile and WriteFile with an
// OVERLAPPED offset where those cannot be had. Long paths go to the system in their extended
// form.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "ppf/file.h"
#include "common/transfer_win.h"
#include "common/utf16.h"
#include "unfinished.h"

namespace ppf {
namespace {

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

using transfer_win::kMaxTransfer;

// Positional transfers go to the system's own calls with no completion context. ReadFile and
// WriteFile given an OVERLAPPED for the offset pass it along as one, to be posted to the
// handle's completion port; ours never has one, but under Wine every such call then costs a
// round trip to the server (a 4 KiB read 20 us instead of 1.5 us), and a patch's records are
// fetched with thousands of small reads.
using TransferCall = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                      PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                      ULONG length, PLARGE_INTEGER offset, PULONG key);

using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS status);

struct TransferCalls {
  TransferCall read = nullptr;
  TransferCall write = nullptr;
  StatusToErrorCall to_error = nullptr;  // the Win32 error code of a failed transfer's status
};

const TransferCalls& Calls() {
  static const TransferCalls calls = [] {
    TransferCalls c;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      c.read = reinterpret_cast<TransferCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtReadFile")));
      c.write = reinterpret_cast<TransferCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtWriteFile")));
      c.to_error = reinterpret_cast<StatusToErrorCall>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return c;
  }();
  return calls;
}

constexpr NTSTATUS kPending = 0x00000103;
constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011);

// One transfer at `offset` on a handle opened for synchronous I/O: the count moved, 0 at the
// end of the file (reads), -1 on an error, whose Win32 code goes to `error`.
std::ptrdiff_t Transfer(TransferCall call, HANDLE h, std::uint64_t offset, void* buffer,
                        std::size_t n, int* error) {
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  NTSTATUS status = call(h, nullptr, nullptr, nullptr, &io, buffer, static_cast<ULONG>(n), &at,
                         nullptr);
  if (status == kPending) {  // not for a synchronous handle, but then it is done when signalled
    if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) {
      *error = static_cast<int>(GetLastError());
      return -1;
    }
    status = io.Status;
  }
  if (status == kEndOfFile) return 0;
  if (status < 0) {
    *error = Calls().to_error != nullptr ? static_cast<int>(Calls().to_error(status))
                                         : static_cast<int>(ERROR_GEN_FAILURE);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(io.Information);
}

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

static std::int64_t Nanoseconds(std::uint64_t hundreds) {
  return static_cast<std::int64_t>(hundreds * 100);
}

// Identity, length and last write from the handle's information, the change time (which moves
// also when a file is cut, or its write time set back) from its basic information.
static bool StateOfHandle(HANDLE h, FileState* state) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return false;
  state->id.device = info.dwVolumeSerialNumber;
  state->id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  state->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state->written_ns = Nanoseconds(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  state->changed_ns = Nanoseconds(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
  return true;
}

bool File::StateNow(FileState* out) const {
  return handle_ != -1 && StateOfHandle(H(handle_), out);
}

Status File::Open(const std::string& path, Mode mode, File* out) {
  if (path.empty()) return Fail(Error::kEmptyPath);
  const std::wstring wide = utf16::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
      return Fail(Error::kNotFound, path);
    return FailWith(Error::kCannotOpen, path, static_cast<int>(e));
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(Error::kIsFolder, path);
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD share = mode == Mode::kRead ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
  HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Fail(Error::kNotFound, path);
    return FailWith(Error::kCannotOpen, path, static_cast<int>(e));
  }
  FileState state;
  if (GetFileType(h) != FILE_TYPE_DISK || !StateOfHandle(h, &state)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    return FailWith(Error::kCannotOpen, path, static_cast<int>(e));
  }
  out->Close();
  out->handle_ = reinterpret_cast<std::intptr_t>(h);
  out->size_ = state.size;
  out->id_ = state.id;
  out->opened_ = state;
  out->writable_ = mode == Mode::kReadWrite;
  return {};
}

namespace {

// Whether the system removes the file behind `h` once its last handle is closed, also when the
// process is killed.
bool SetDeleteOnClose(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

Status PendingFile::Create(const std::string& target, PendingFile* out) {
  out->Discard();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    HANDLE h = CreateFileW(utf16::WidePath(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS) continue;
      return FailWith(Error::kCannotCreate, target, static_cast<int>(e));
    }
    // Marked for removal until complete: a process that is ended on the way (Ctrl-C, a closed
    // console, a kill) leaves nothing behind. Where the mark cannot be set the file is still
    // removed on every way out that runs our code.
    out->marked_ = SetDeleteOnClose(h, true);
    FileId id;
    IdOfHandle(h, &id);
    out->file_.handle_ = reinterpret_cast<std::intptr_t>(h);
    out->file_.size_ = 0;
    out->file_.id_ = id;
    out->file_.writable_ = true;
    out->target_ = target;
    out->temp_path_ = name;
    out->slot_ = unfinished::Note(name);
    return {};
  }
  return Fail(Error::kCannotCreate, target);
}

Status PendingFile::PutInPlace() {
  HANDLE h = H(file_.handle_);
  if (file_.handle_ == -1) return Fail(Error::kWriteFailed, target_);
  if (!FlushFileBuffers(h) || (marked_ && !SetDeleteOnClose(h, false))) {
    const DWORD e = GetLastError();
    Discard();
    return FailWith(Error::kWriteFailed, target_, static_cast<int>(e));
  }
  file_.handle_ = -1;
  if (!CloseHandle(h)) {
    const DWORD e = GetLastError();
    Discard();
    return FailWith(Error::kWriteFailed, target_, static_cast<int>(e));
  }
  // Replaces a file or a link at the target; a link is not followed.
  if (!MoveFileExW(utf16::WidePath(temp_path_).c_str(), utf16::WidePath(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = GetLastError();
    Discard();
    return FailWith(Error::kRenameFailed, target_, static_cast<int>(e));
  }
  unfinished::Forget(slot_);
  slot_ = -1;
  temp_path_.clear();
  return {};
}

namespace unfinished {

void RemoveNoted(const char* path) { DeleteFileW(utf16::WidePath(path).c_str()); }

}  // namespace unfinished

std::ptrdiff_t File::ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
  if (Calls().read != nullptr) {
    int error = 0;
    const std::ptrdiff_t got = Transfer(Calls().read, H(handle_), offset, buffer, want, &error);
    if (got < 0) last_error_ = error;
    return got;
  }
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  if (ReadFile(H(handle_), buffer, want, &got, &ov)) return static_cast<std::ptrdiff_t>(got);
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  last_error_ = static_cast<int>(GetLastError());
  return -1;
}

std::ptrdiff_t File::WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
  if (Calls().write != nullptr) {
    int error = 0;
    const std::ptrdiff_t put =
        Transfer(Calls().write, H(handle_), offset, const_cast<void*>(buffer), want, &error);
    if (put < 0) last_error_ = error;
    return put;
  }
  OVERLAPPED ov = At(offset);
  DWORD put = 0;
  if (WriteFile(H(handle_), buffer, want, &put, &ov)) return static_cast<std::ptrdiff_t>(put);
  last_error_ = static_cast<int>(GetLastError());
  return -1;
}

bool File::HoldsAtLeast(std::uint64_t n) const {
  LARGE_INTEGER size;
  return handle_ != -1 && GetFileSizeEx(H(handle_), &size) &&
         static_cast<std::uint64_t>(size.QuadPart) >= n;
}

bool File::Truncate(std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (handle_ == -1 || size > static_cast<std::uint64_t>(INT64_MAX) ||
      !SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_))) {
    if (handle_ != -1) last_error_ = static_cast<int>(GetLastError());
    return false;
  }
  size_ = size;
  return true;
}

bool File::Sync() {
  if (handle_ == -1) return false;
  if (FlushFileBuffers(H(handle_))) return true;
  last_error_ = static_cast<int>(GetLastError());
  return false;
}

std::string SystemMessage(int code) {
  if (code == 0) return std::string();
  // The system's words in the user's language, as one lower-case phrase without the full stop
  // and line end FormatMessage puts after them.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                           wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(static_cast<unsigned>(code));
  const bool acronym = wide.size() > 1 && wide[1] >= L'A' && wide[1] <= L'Z';
  if (wide[0] >= L'A' && wide[0] <= L'Z' && !acronym)
    wide[0] = static_cast<wchar_t>(wide[0] - L'A' + L'a');
  return utf16::Narrow(wide);
}

SystemCause CauseOf(int code) {
  constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing in mingw's headers
  switch (code) {
    case 0: return SystemCause::kNone;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded: return SystemCause::kNoSpace;
    case ERROR_ACCESS_DENIED: return SystemCause::kAccessDenied;
    default: return SystemCause::kOther;
  }
}

VolumeRoom RoomOf(const std::string& path) {
  VolumeRoom room;
  if (path.empty()) return room;
  // The free space is asked of the folder (quotas may differ per folder), the cluster size of
  // the volume's root.
  const std::wstring wide = utf16::Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return room;
  full.resize(n);
  std::wstring folder = full;
  if (!IsFolder(path)) folder.erase(folder.find_last_of(L"\\/") + 1);
  ULARGE_INTEGER available;
  if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    room.free_bytes = available.QuadPart;
  std::wstring root(full.size() + 1, L'\0');
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) return room;
  root.resize(wcslen(root.c_str()));
  // The file system's name through a handle: asking the volume by its root path also reads its
  // label, which needs rights a user may lack.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return room;
  wchar_t fs_name[MAX_PATH + 1] = {};
  const BOOL named = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr,
                                                   fs_name, MAX_PATH + 1);
  CloseHandle(h);
  if (!named) return room;
  const std::wstring name = fs_name;
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, clusters;
  if (name.rfind(L"FAT", 0) == 0) {
    room.largest_file = 0xFFFFFFFFu;
  } else if (name == L"NTFS" && GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster,
                                                 &bytes_per_sector, &free_clusters, &clusters)) {
    // At most 2^32 - 1 clusters in a file.
    room.largest_file = std::uint64_t{sectors_per_cluster} * bytes_per_sector * 0xFFFFFFFFu;
  }
  return room;
}

// Windows keeps holes only in files marked sparse, which images seldom are: every byte is taken
// for data, and a hole is not given back.
bool File::RunAt(std::uint64_t offset, bool* hole, std::uint64_t* end) const {
  LARGE_INTEGER size;
  if (handle_ == -1 || !GetFileSizeEx(H(handle_), &size)) return false;
  *hole = false;
  *end = std::max<std::uint64_t>(offset, static_cast<std::uint64_t>(size.QuadPart));
  return true;
}

bool File::PunchHole(std::uint64_t, std::uint64_t) { return false; }

// A rename or removal on a local Windows volume is logged by the file system itself, and moves
// into place are made with MOVEFILE_WRITE_THROUGH.
bool SyncFolderOf(const std::string&) { return true; }

bool RemoveFile(const std::string& path) {
  return DeleteFileW(utf16::WidePath(path).c_str()) != 0 ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool IdentityOf(const std::string& path, FileId* id) {
  if (path.empty()) return false;
  // Opening with no access rights reads the identity even of a file opened exclusively.
  HANDLE h = CreateFileW(utf16::WidePath(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdOfHandle(h, id);
  CloseHandle(h);
  return ok;
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(utf16::WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FilesInFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (path.empty()) return false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(utf16::WidePath(InFolder(path, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names->push_back(utf16::Narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

bool MakeFolder(const std::string& path) {
  if (!path.empty()) CreateDirectoryW(utf16::WidePath(path).c_str(), nullptr);
  return IsFolder(path);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

}  // namespace ppf
