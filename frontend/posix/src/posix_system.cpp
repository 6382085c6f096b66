// The Linux implementation of the platform layer's System.
#include "drovane/posix_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "drovane/command_line.h"
#include "drovane/job_names.h"
#include "drovane/tool_folder.h"

extern char** environ;

namespace drovane {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw PlatformError(what + " " + path + ": " + std::strerror(error));
}

// The last component of a path, ignoring trailing slashes.
std::string BaseName(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  std::size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

bool IsHiddenName(const std::string& path) {
  const std::string name = BaseName(path);
  return !name.empty() && name[0] == '.';
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInputFile() override { ::close(fd_); }

  std::uint64_t Length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read the length of", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  int fd() const { return fd_; }

  std::size_t Read(void* buffer, std::size_t size) override {
    while (true) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) Fail("cannot read", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t done = ::write(fd_, p, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        Fail("cannot write", path_, errno);
      }
      p += done;
      size -= static_cast<std::size_t>(done);
      position_ += static_cast<std::uint64_t>(done);
    }
  }

  // Copies inside the kernel where the file systems allow it, which is markedly faster than
  // going through user space for large files; otherwise through the buffer.
  void CopyFrom(InputFile& source, std::uint64_t length,
                std::vector<std::uint8_t>& buffer) override {
    auto* posix_source = dynamic_cast<PosixInputFile*>(&source);
    while (posix_source != nullptr && length > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      const ssize_t done = ::copy_file_range(posix_source->fd(), nullptr, fd_, nullptr, want, 0);
      if (done < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
          break;  // not possible between these files: both positions moved, the buffer goes on
        }
        Fail("cannot write", path_, errno);
      }
      if (done == 0) throw PlatformError("the file being copied is shorter than its length");
      length -= static_cast<std::uint64_t>(done);
      position_ += static_cast<std::uint64_t>(done);
    }
    OutputFile::CopyFrom(source, length, buffer);
  }

  void ExtendTo(std::uint64_t length) override {
    if (length > position_) {
      if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) Fail("cannot extend", path_, errno);
    }
    if (::lseek(fd_, 0, SEEK_END) < 0) Fail("cannot seek in", path_, errno);
    position_ = std::max(position_, length);
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail("cannot write", path_, errno);
  }

 private:
  int fd_;
  std::string path_;
  std::uint64_t position_ = 0;
};

}  // namespace

// --- Processes ------------------------------------------------------------------------------

struct PosixSystem::Child {
  pid_t pid = 0;
  std::string program;
  bool ended = false;
  std::optional<int> exit_code;

  // Reaps the process if it has ended; never blocks.
  void Poll() {
    if (ended) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;  // still running
    ended = true;
    if (r < 0) return;  // reaped elsewhere (or SIGCHLD ignored): the status is lost
    if (WIFEXITED(status)) {
      exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_code = 128 + WTERMSIG(status);
    }
  }
};

namespace {

class PosixChildProcess : public ChildProcess {
 public:
  explicit PosixChildProcess(std::shared_ptr<PosixSystem::Child> child) : child_(std::move(child)) {}
  bool HasEnded() override {
    child_->Poll();
    return child_->ended;
  }
  std::optional<int> ExitCode() override {
    child_->Poll();
    return child_->exit_code;
  }

 private:
  std::shared_ptr<PosixSystem::Child> child_;
};

// Windows runs any file as a program; here the patch creator arrives as plain data and needs the
// execute bits, given wherever the read bits are.
void MakeExecutable(const std::string& program) {
  struct stat st;
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::access(program.c_str(), X_OK) == 0) return;
  const mode_t mode = st.st_mode & 07777;
  ::chmod(program.c_str(), mode | ((mode & 0444) >> 2));
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own: no controlling terminal. Signals back to their defaults and
    // unblocked, whatever the front-end set for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

// --- PosixSystem ----------------------------------------------------------------------------

PosixSystem::PosixSystem(const std::uint8_t* tool_image, std::size_t tool_size,
                         std::string program_folder)
    : tool_image_(tool_image), tool_size_(tool_image ? tool_size : 0),
      program_folder_(std::move(program_folder)) {}

PosixSystem::PosixSystem(std::vector<std::uint8_t> tool_image, std::string program_folder)
    : owned_image_(std::move(tool_image)), program_folder_(std::move(program_folder)) {
  tool_image_ = owned_image_.data();
  tool_size_ = owned_image_.size();
}

PosixSystem::~PosixSystem() = default;

std::vector<std::uint8_t> PosixSystem::LoadResource(const std::string& type, int id) {
  if (type != kToolResourceType || id != kToolResourceId || tool_size_ == 0) {
    throw PlatformError("no resource " + type + " " + std::to_string(id));
  }
  return std::vector<std::uint8_t>(tool_image_, tool_image_ + tool_size_);
}

std::string PosixSystem::ProgramFolder() {
  if (!program_folder_.empty()) return program_folder_;
  std::string target(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", &target[0], target.size());
    if (n < 0) Fail("cannot find the program's folder:", "/proc/self/exe", errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) throw PlatformError("cannot find the program's folder");
  return slash == 0 ? std::string("/") : target.substr(0, slash);
}

std::string PosixSystem::ToolFolder() {
  if (!program_folder_.empty()) return program_folder_;
  const std::string folder = PrivateToolFolderPath();
  MakePrivateFolder(folder);
  return folder;
}

namespace {

// Opens `path` for reading only when it is a plain file. A named pipe is
// refused before it is opened, since opening one with nobody at the other end would block the
// window for good; a socket or device is no file to read or write whole either.
int OpenPlainFile(const std::string& path, int flags, const char* what) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Fail(what, path, EINVAL);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(what, path, errno);
  const int error = ::fstat(fd, &st) != 0  ? errno
                    : S_ISDIR(st.st_mode)  ? EISDIR
                    : !S_ISREG(st.st_mode) ? EINVAL
                                           : 0;
  if (error != 0) {
    ::close(fd);
    Fail(what, path, error);
  }
  return fd;
}

}  // namespace

std::unique_ptr<InputFile> PosixSystem::OpenRead(const std::string& path) {
  const int fd = OpenPlainFile(path, O_RDONLY, "cannot open");
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixInputFile>(fd, path);
}

std::unique_ptr<OutputFile> PosixSystem::OpenWrite(const std::string& path) {
  // A symbolic link at the path is replaced by the new file, never written through: what it
  // points to may be any file of the user's. O_NOFOLLOW catches a link that turns up between
  // the removal and the open, which is then removed in turn.
  constexpr const char* kWhat = "cannot create";
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(kWhat, path, errno);
      } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        Fail(kWhat, path, EINVAL);  // a pipe would block the window on open
      }
    }
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP && attempt < 3) continue;
    if (fd < 0) Fail(kWhat, path, errno);
    const int error = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (error != 0) {
      ::close(fd);
      Fail(kWhat, path, error);
    }
    return std::make_unique<PosixOutputFile>(fd, path);
  }
}

std::uint64_t PosixSystem::FileLength(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Fail("cannot read the length of", path, errno);
  if (S_ISDIR(st.st_mode)) Fail("cannot read the length of", path, EISDIR);
  return static_cast<std::uint64_t>(st.st_size);
}

std::string PosixSystem::ListOne(const std::string& path) {
  // The name is looked up as it is: "*" and "?" are ordinary characters of POSIX file names, and
  // stat expands no pattern, so a name is never taken for another file.
  if (path.empty()) return std::string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A name that is not there is an empty listing; anything else is a listing that failed.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) {
      return std::string();
    }
    Fail("cannot list", path, errno);
  }
  if (!S_ISREG(st.st_mode) || IsHiddenName(path)) return std::string();
  return BaseName(path);
}

std::optional<FileAttributes> PosixSystem::Attributes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileAttributes attributes;
  attributes.directory = S_ISDIR(st.st_mode);
  attributes.hidden = IsHiddenName(path);
  attributes.system = !attributes.directory && !S_ISREG(st.st_mode);
  return attributes;
}

bool PosixSystem::Delete(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool PosixSystem::SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::unique_ptr<ChildProcess> PosixSystem::StartHidden(const std::string& command_line) {
  // The program item is read like the others: a folder name here may hold a quote, which the
  // job's line escapes the way it escapes any other item.
  std::vector<std::string> items = cmdline::SplitArguments(command_line);
  if (items.empty() || items[0].empty()) throw PlatformError("empty command line");
  MakeExecutable(items[0]);

  std::vector<char*> argv;
  argv.reserve(items.size() + 1);
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, items[0].c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) Fail("cannot start", items[0], rc);

  auto child = std::make_shared<Child>();
  child->pid = pid;
  child->program = items[0];
  // Forget the children that have ended; their ChildProcess objects keep what they learnt.
  for (auto it = children_.begin(); it != children_.end();) {
    (*it)->Poll();
    it = (*it)->ended ? children_.erase(it) : it + 1;
  }
  children_.push_back(child);
  return std::make_unique<PosixChildProcess>(child);
}

std::uintptr_t PosixSystem::FindWindow(const std::string& title) {
  for (const std::shared_ptr<Child>& child : children_) {
    child->Poll();
    if (!child->ended && EqualIgnoringCase(child->program, title)) {
      return static_cast<std::uintptr_t>(child->pid);
    }
  }
  return 0;
}

std::string PosixSystem::ShortPathName(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::string();
  return path;
}

}  // namespace drovane
