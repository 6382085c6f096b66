// The private folder for the patch creator, named from the XDG variables, checked folder by folder
// from the root down through open descriptors, and the windows' own folders inside it.
#include "drovane/tool_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drovane/platform.h"

namespace drovane {

namespace {

constexpr char kFolderName[] = "drovane";

bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw PlatformError("cannot use the folder " + path + " for the patch creator: " + reason);
}

int OpenAt(int at, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the folder `name` in `at`, making it with mode 0700 first where it is missing.
int OpenOrMake(int at, const std::string& name, int flags) {
  int fd = OpenAt(at, name, flags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    fd = OpenAt(at, name, flags);
  }
  return fd;
}

std::string OpenError(int error) {
  return error == ELOOP || error == ENOTDIR ? "it is a symbolic link or not a folder"
                                            : std::strerror(error);
}

// `path` with the symbolic links of its longest existing part resolved; the rest, still to be
// made, as given. What cannot be resolved is left as it is for the walk to refuse.
std::string ResolveExisting(const std::string& path) {
  std::string head = path, tail;
  while (true) {
    if (char* resolved = ::realpath(head.c_str(), nullptr)) {
      std::string out = resolved;
      std::free(resolved);
      if (out == "/" && !tail.empty()) out.clear();
      return out + tail;
    }
    if (errno != ENOENT) return path;
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return path;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
}

// A folder above the private one is safe when no one but the user and root can rename what it
// holds: it belongs to one of them and no one else may write to it, or it is root's and sticky.
void CheckParent(int fd, const std::string& path, const std::string& parent) {
  struct stat st;
  if (::fstat(fd, &st) != 0) Refuse(path, parent + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) Refuse(path, parent + " is not a folder");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    Refuse(path, "the folder " + parent + " above it belongs to another user");
  }
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && !(st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0)) {
    Refuse(path, "others may write to the folder " + parent + " above it");
  }
}

// The names this program gives window folders: "<process id>-<number>".
bool IsWindowFolderName(const char* name) {
  const char* p = name;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != '-' || *p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == '\0';
}

// The names in the open folder `fd` (which is left open).
std::vector<std::string> Names(int fd) {
  std::vector<std::string> names;
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

// Removes the folders of windows that have ended: those whose lock nobody holds.
void ClearEndedWindows(int private_fd) {
  for (const std::string& name : Names(private_fd)) {
    if (!IsWindowFolderName(name.c_str())) continue;
    OpenFolder folder(OpenAt(private_fd, name, O_RDONLY));
    if (folder.fd() < 0 || ::flock(folder.fd(), LOCK_EX | LOCK_NB) != 0) continue;
    for (const std::string& inner : Names(folder.fd())) ::unlinkat(folder.fd(), inner.c_str(), 0);
    ::unlinkat(private_fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::string PrivateToolFolderPath(const char* runtime_dir, const char* cache_home,
                                  const char* home) {
  if (IsAbsolute(runtime_dir)) return std::string(runtime_dir) + "/" + kFolderName;
  if (IsAbsolute(cache_home)) return std::string(cache_home) + "/" + kFolderName;
  if (IsAbsolute(home)) return std::string(home) + "/.cache/" + kFolderName;
  return std::string();
}

std::string PrivateToolFolderPath() {
  const char* home = std::getenv("HOME");
  if (!IsAbsolute(home)) {
    const passwd* user = ::getpwuid(::geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  std::string path = PrivateToolFolderPath(std::getenv("XDG_RUNTIME_DIR"),
                                           std::getenv("XDG_CACHE_HOME"), home);
  if (path.empty()) throw PlatformError("no folder of the user's own for the patch creator");
  return path;
}

OpenFolder MakePrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') Refuse(path, "not an absolute path");
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) Refuse(path, "it is the root folder");
  const std::size_t slash = path.find_last_of('/', end);
  const std::string name = path.substr(slash + 1, end - slash);
  if (name == "." || name == "..") Refuse(path, "not a folder name");
  const std::string parents = ResolveExisting(slash == 0 ? "/" : path.substr(0, slash));

  // From the root down, each folder opened in the one above it, so that what is checked is what
  // the next step goes into.
  OpenFolder at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.fd() < 0) Refuse(path, std::strerror(errno));
  CheckParent(at.fd(), path, "/");
  std::string walked;
  for (std::size_t start = 1; start < parents.size();) {
    std::size_t next = parents.find('/', start);
    if (next == std::string::npos) next = parents.size();
    const std::string part = parents.substr(start, next - start);
    start = next + 1;
    if (part.empty() || part == ".") continue;
    walked += "/" + part;
    OpenFolder folder(OpenOrMake(at.fd(), part, O_PATH));
    if (folder.fd() < 0) Refuse(path, walked + ": " + OpenError(errno));
    CheckParent(folder.fd(), path, walked);
    at = std::move(folder);
  }

  OpenFolder folder(OpenOrMake(at.fd(), name, O_RDONLY));
  if (folder.fd() < 0) Refuse(path, OpenError(errno));
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) Refuse(path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) Refuse(path, "it is not a folder");
  if (st.st_uid != ::geteuid()) Refuse(path, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(path, "others may write to it");
  return folder;
}

WindowFolder::WindowFolder(const OpenFolder& private_folder, const std::string& private_path)
    : parent_(::fcntl(private_folder.fd(), F_DUPFD_CLOEXEC, 0)) {
  if (parent_.fd() < 0) Refuse(private_path, std::strerror(errno));
  ClearEndedWindows(parent_.fd());
  static unsigned counter = 0;
  const std::string prefix = std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(counter++);
    if (::mkdirat(parent_.fd(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      Refuse(private_path, std::strerror(errno));
    }
    OpenFolder folder(OpenAt(parent_.fd(), name, O_RDONLY));
    // Another window clearing ended ones may take a folder between its making and its lock, so
    // it counts only when it is locked and still in place. Where the file system keeps no locks
    // at all, no window can take it as ended either.
    if (folder.fd() < 0) continue;
    if (::flock(folder.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat here, there;
    if (::fstat(folder.fd(), &here) != 0 || here.st_nlink == 0 ||
        ::fstatat(parent_.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        here.st_dev != there.st_dev || here.st_ino != there.st_ino) {
      continue;
    }
    folder_ = std::move(folder);
    name_ = name;
    path_ = private_path + "/" + name;
    return;
  }
  Refuse(private_path, "no folder of the window's own could be made in it");
}

WindowFolder::~WindowFolder() {
  if (folder_.fd() >= 0) ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
}

}  // namespace drovane
