#include "drovane/win32/win32_system.h"

#include "win32_api.h"

#include <algorithm>

#include "common/transfer_win.h"
#include "drovane/job_names.h"
#include "drovane/win32/utf.h"

namespace drovane::win32 {
namespace {

using transfer_win::kMaxTransfer;

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD code) {
  throw PlatformError(what + " \"" + path + "\": " + ErrorText(code));
}

// Owns a kernel handle; closing is the only thing it does.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now, takes `h` in its place, and reports whether the system accepted the close.
  bool reset(HANDLE h = INVALID_HANDLE_VALUE) {
    bool ok = true;
    if (valid()) ok = CloseHandle(h_) != 0;
    h_ = h;
    return ok;
  }

 private:
  HANDLE h_;
};

class Win32InputFile final : public InputFile {
 public:
  Win32InputFile(HANDLE h, std::string path) : file_(h), path_(std::move(path)) {}

  std::uint64_t Length() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size)) Fail("Cannot take the length of", path_, GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t Read(void* buffer, std::size_t size) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, kMaxTransfer));
      DWORD got = 0;
      if (!ReadFile(file_.get(), out + total, want, &got, nullptr)) {
        Fail("Cannot read", path_, GetLastError());
      }
      if (got == 0) break;
      total += got;
    }
    return total;
  }

 private:
  Handle file_;
  std::string path_;
};

// A file's identity: its volume and its index there.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity& o) const {
    return volume == o.volume && high == o.high && low == o.low;
  }
};

bool IdentityOf(HANDLE h, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The sharing of a handle that holds a job file: others may open it to read (the patch creator
// does) or write, but not to delete or rename it, so no other file can take its name.
constexpr DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `path` to hold it for a job, as HeldByAnotherJob sees it.
HANDLE OpenToHold(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, kHoldSharing, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A replacement that failed because the file at the path is in use.
class InUse : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

bool IsInUse(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

class Win32JobFile final : public JobFile {
 public:
  Win32JobFile(std::string path, std::wstring wide, HANDLE hold, Identity identity)
      : path_(std::move(path)), wide_(std::move(wide)), hold_(hold), identity_(identity) {}

  const std::string& Path() const override { return path_; }

  // Lets go of the file, then deletes it through a handle of its own, if the path still leads to
  // it. Another window's job holding it too makes the open fail, and the file stays.
  bool Delete() {
    hold_.reset();
    Handle h(CreateFileW(wide_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      const DWORD code = GetLastError();
      return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    Identity now;
    if (!IdentityOf(h.get(), now)) return false;
    if (!(now == identity_)) return true;  // another file has the name now: not ours to delete
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
  }

 private:
  std::string path_;
  std::wstring wide_;
  Handle hold_;
  Identity identity_;
};

// A new file beside its path, put in place by Close().
class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(std::string path) : path_(std::move(path)), target_(WidePath(path_)) {
    const DWORD bits = GetFileAttributesW(target_.c_str());
    if (bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (bits & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      throw PlatformError("\"" + path_ + "\" is a folder, not a file");
    }
    // A fresh name: the process, a count and the clock make it unique; CREATE_NEW makes sure.
    static unsigned counter = 0;
    for (int attempt = 0; !file_.valid(); ++attempt) {
      temp_ = target_ + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64() % 100000);
      file_.reset(CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file_.valid()) {
        const DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) {
          temp_.clear();
          Fail("Cannot open for writing", path_, code);
        }
      }
    }
  }
  ~Win32OutputFile() override {
    file_.reset();
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
  }

  void Write(const void* data, std::size_t size) override {
    const auto* in = static_cast<const char*>(data);
    std::size_t total = 0;
    while (total < size) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, kMaxTransfer));
      DWORD put = 0;
      if (!WriteFile(file_.get(), in + total, want, &put, nullptr) || put == 0) {
        Fail("Cannot write", path_, GetLastError());
      }
      total += put;
    }
  }

  void ExtendTo(std::uint64_t length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size)) Fail("Cannot take the length of", path_, GetLastError());
    if (length < static_cast<std::uint64_t>(size.QuadPart)) {
      throw PlatformError("ExtendTo would shorten \"" + path_ + "\"");
    }
    LARGE_INTEGER target;
    target.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(file_.get(), target, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
      Fail("Cannot extend", path_, GetLastError());
    }
  }

  // Moves the new file over the path, which replaces a file, a hard link or a symbolic link there
  // and never writes through one; then holds what the path leads to, if it is still the new
  // file. A file that is open cannot be replaced: that one is left as it is, and InUse thrown.
  std::unique_ptr<JobFile> Close() override {
    Identity written;
    if (!IdentityOf(file_.get(), written)) Fail("Cannot write", path_, GetLastError());
    if (!file_.reset()) Fail("Cannot close", path_, GetLastError());
    // A file cannot be moved over a folder, but a junction or folder link there is only a link:
    // it goes, and what it leads to stays as it is.
    const DWORD bits = GetFileAttributesW(target_.c_str());
    if (bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !RemoveDirectoryW(target_.c_str())) {
      Fail("Cannot replace the link", path_, GetLastError());
    }
    if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      const DWORD code = GetLastError();
      if (IsInUse(code)) throw InUse("Cannot replace \"" + path_ + "\": " + ErrorText(code));
      Fail("Cannot replace", path_, code);
    }
    temp_.clear();
    HANDLE hold = OpenToHold(target_);
    if (hold == INVALID_HANDLE_VALUE) Fail("Cannot open", path_, GetLastError());
    Identity held;
    if (!IdentityOf(hold, held) || !(held == written)) {
      CloseHandle(hold);
      throw PlatformError("\"" + path_ + "\" was replaced while it was being written");
    }
    return std::make_unique<Win32JobFile>(path_, target_, hold, held);
  }

 private:
  std::string path_;
  std::wstring target_;
  std::wstring temp_;  // the new file's name until it is in place
  Handle file_;
};

class Win32ChildProcess final : public ChildProcess {
 public:
  explicit Win32ChildProcess(HANDLE process) : process_(process) {}

  bool HasEnded() override { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  std::optional<int> ExitCode() override {
    if (!HasEnded()) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
  }

 private:
  Handle process_;
};

// The listing and the name lookups take "<", ">" and '"' as patterns too (the DOS forms of "*",
// "?" and "."); no file name can hold any of them. The "?" of a leading \\?\ or \\.\ is
// part of the path's syntax, not a pattern.
bool HasWildcard(const std::wstring& path) {
  const bool prefixed = path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
                        (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
  return path.find_first_of(L"*?<>\"", prefixed ? 4 : 0) != std::wstring::npos;
}

// Errors of FindFirstFileW that mean "no such name" rather than "the listing failed".
bool IsNotFound(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

// Opens a path for its identity only: no data access, every kind of sharing, folders too.
HANDLE OpenForIdentity(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) message = Narrow(text, length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::vector<std::uint8_t> Win32System::LoadResource(const std::string& type, int id) {
  const std::wstring wtype = Widen(type);
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(self, wtype.c_str(), MAKEINTRESOURCEW(id),
                                static_cast<WORD>(kToolResourceLanguage));
  if (found == nullptr) found = FindResourceW(self, MAKEINTRESOURCEW(id), wtype.c_str());
  if (found == nullptr) {
    throw PlatformError("The program carries no resource " + type + " " + std::to_string(id));
  }
  const DWORD size = SizeofResource(self, found);
  HGLOBAL loaded = ::LoadResource(self, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    throw PlatformError("Cannot load resource " + type + " " + std::to_string(id) + ": " +
                        ErrorText(GetLastError()));
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  return std::vector<std::uint8_t>(first, first + size);
}

std::string Win32System::ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw PlatformError("Cannot find the program's path: " + ErrorText(GetLastError()));
    // A full buffer means the name was cut; grow until it fits (names may pass MAX_PATH).
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return Narrow(path);
  path.resize(slash);
  // "C:" alone would mean the drive's current folder, not its root.
  if (path.size() == 2 && path[1] == L':') path += L'\\';
  return Narrow(path);
}

std::unique_ptr<InputFile> Win32System::OpenRead(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("Cannot open", path, GetLastError());
  return std::make_unique<Win32InputFile>(h, path);
}

std::unique_ptr<OutputFile> Win32System::OpenWrite(const std::string& path) {
  return std::make_unique<Win32OutputFile>(path);
}

std::unique_ptr<JobFile> Win32System::WritePatchCreator(const std::string& path,
                                                        const std::vector<std::uint8_t>& image) {
  // Another window's job holds the file while its patch creator may still start or run, and a
  // file in use cannot be replaced; when it holds these very bytes it serves this job as well.
  // The clean-up of each job then finds it held by the other until the last one lets go.
  for (int attempt = 0;; ++attempt) {
    try {
      return System::WritePatchCreator(path, image);
    } catch (const InUse&) {
      if (attempt == 3) throw;
    }
    const std::wstring wide = WidePath(path);
    HANDLE h = OpenToHold(wide);
    if (h == INVALID_HANDLE_VALUE) continue;  // gone meanwhile: write it again
    auto file = std::make_unique<Win32InputFile>(h, path);
    std::vector<std::uint8_t> there(image.size() + 1);
    std::size_t got = 0;
    while (got < there.size()) {
      const std::size_t n = file->Read(there.data() + got, there.size() - got);
      if (n == 0) break;
      got += n;
    }
    Identity identity;
    if (got == image.size() && std::equal(image.begin(), image.end(), there.begin()) &&
        IdentityOf(h, identity)) {
      HANDLE hold = INVALID_HANDLE_VALUE;
      if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &hold, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
        return std::make_unique<Win32JobFile>(path, wide, hold, identity);
      }
    }
    throw PlatformError("\"" + path + "\" is in use and is not this program's patch creator");
  }
}

bool Win32System::HeldByAnotherJob(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  Handle h(CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !h.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

bool Win32System::DeleteJobFile(JobFile& file) {
  auto* win32_file = dynamic_cast<Win32JobFile*>(&file);
  return win32_file != nullptr && win32_file->Delete();
}

std::uint64_t Win32System::FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    Fail("Cannot take the length of", path, GetLastError());
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw PlatformError("\"" + path + "\" is a folder, not a file");
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string Win32System::ListOne(const std::string& path) {
  const std::wstring wide = Widen(path);
  // The listing would treat these as a pattern; a file name cannot hold them.
  if (wide.empty() || HasWildcard(wide)) return {};
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(ExtendedPath(wide).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsNotFound(code)) return {};
    Fail("Cannot list", path, code);
  }
  std::string name;
  do {
    if ((entry.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
      name = Narrow(entry.cFileName, wcslen(entry.cFileName));
      break;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return name;
}

std::optional<FileAttributes> Win32System::Attributes(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return std::nullopt;
  const DWORD bits = GetFileAttributesW(wide.c_str());
  if (bits == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  FileAttributes attributes;
  attributes.directory = (bits & FILE_ATTRIBUTE_DIRECTORY) != 0;
  attributes.hidden = (bits & FILE_ATTRIBUTE_HIDDEN) != 0;
  attributes.system = (bits & FILE_ATTRIBUTE_SYSTEM) != 0;
  return attributes;
}

bool Win32System::SameFile(const std::string& a, const std::string& b) {
  const std::wstring wa = WidePath(a), wb = WidePath(b);
  if (wa.empty() || wb.empty()) return false;
  Handle ha(OpenForIdentity(wa));
  Handle hb(OpenForIdentity(wb));
  if (!ha.valid() || !hb.valid()) return false;
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(ha.get(), &ia) || !GetFileInformationByHandle(hb.get(), &ib)) {
    return false;
  }
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::unique_ptr<ChildProcess> Win32System::StartHidden(JobFile&, const std::string& command_line) {
  // The program is started by its path: the file there is held for the job, which keeps any
  // other from taking its name.
  // CreateProcessW may write into the command line, so it gets a private copy.
  std::wstring line = Widen(command_line);
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  // A console of its own, so that the child's console window (titled with its path) exists
  // while it runs and goes away when it ends.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &startup, &process)) {
    throw PlatformError("Cannot start " + command_line + ": " + ErrorText(GetLastError()));
  }
  CloseHandle(process.hThread);
  return std::make_unique<Win32ChildProcess>(process.hProcess);
}

std::uintptr_t Win32System::FindWindow(const std::string& title) {
  return reinterpret_cast<std::uintptr_t>(FindWindowW(nullptr, Widen(title).c_str()));
}

std::string Win32System::ShortPathName(const std::string& path) {
  const std::wstring given = Widen(path);
  if (given.empty() || HasWildcard(given)) return {};
  // A path we extended comes back extended; the caller gets it in the form it gave.
  const std::wstring wide = ExtendedPath(given);
  const bool extended = wide != given;
  DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  // The name can change between the two calls; ask again until the buffer holds all of it.
  for (int attempt = 0; needed != 0 && attempt < 4; ++attempt) {
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), needed);
    if (length == 0) break;
    if (length < needed) {
      buffer.resize(length);
      return Narrow(extended ? PlainPath(buffer) : buffer);
    }
    needed = length + 1;
  }
  return {};
}

}  // namespace drovane::win32
