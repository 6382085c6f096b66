// The private folder for the patch creator, named from the XDG variables and checked on the
// open folder itself, so that a link or a folder swapped in after the check is never used.
#include "drovane/tool_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "drovane/platform.h"

namespace drovane {

namespace {

constexpr char kFolderName[] = "drovane";

bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw PlatformError("cannot use the folder " + path + " for the patch creator: " + reason);
}

// mkdir that counts a folder already there as success.
bool MakeOne(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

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

void MakePrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') Refuse(path, "not an absolute path");
  // The parents first, top down; each one that is missing is made private too.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!MakeOne(path.substr(0, slash))) Refuse(path, std::strerror(errno));
  }
  if (!MakeOne(path)) Refuse(path, std::strerror(errno));

  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Refuse(path, errno == ELOOP || errno == ENOTDIR ? "it is a symbolic link or not a folder"
                                                    : std::strerror(errno));
  }
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  const int stat_error = errno;
  ::close(fd);
  if (!stated) Refuse(path, std::strerror(stat_error));
  if (!S_ISDIR(st.st_mode)) Refuse(path, "it is not a folder");
  if (st.st_uid != ::geteuid()) Refuse(path, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(path, "others may write to it");
}

}  // namespace drovane
