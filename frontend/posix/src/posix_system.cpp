// The Linux implementation of the platform layer's System.
#include "drovane/posix_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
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

// A file of a job: held by a shared lock on a descriptor of its own, deleted through the open
// folder it was put in, and only while its name still leads to it.
class PosixJobFile : public JobFile {
 public:
  PosixJobFile(std::string path, int folder, std::string name, int fd,
               std::shared_ptr<WindowFolder> window)
      : path_(std::move(path)), folder_(folder), name_(std::move(name)), fd_(fd),
        window_(std::move(window)) {}
  ~PosixJobFile() override { Release(); }

  const std::string& Path() const override { return path_; }
  int fd() const { return fd_; }

  // Deletes the file where its name still leads to it; true when it is no longer there.
  bool Delete() {
    if (fd_ < 0) return true;
    struct stat here, there;
    if (::fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return false;
    } else if (::fstat(fd_, &here) == 0 && here.st_dev == there.st_dev &&
               here.st_ino == there.st_ino) {
      if (::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    Release();
    return true;
  }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
    window_.reset();
  }

  std::string path_;
  int folder_;
  std::string name_;
  int fd_;
  std::shared_ptr<WindowFolder> window_;
};

// A new file for a path, written where no one else can reach it and put in place at Close():
// either a file with no name (O_TMPFILE), or one under a fresh name beside the path.
class PosixOutputFile : public OutputFile {
 public:
  // `folder`: the path's folder, open, owned from now on; `name`: the path's last component.
  PosixOutputFile(std::string path, int folder, std::string name, bool executable,
                  std::shared_ptr<WindowFolder> window)
      : path_(std::move(path)), folder_(folder), name_(std::move(name)), executable_(executable),
        window_(std::move(window)) {
    try {
      CheckTarget();
      Create();
    } catch (...) {
      Discard();
      throw;
    }
  }
  ~PosixOutputFile() override { Discard(); }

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

  std::unique_ptr<JobFile> Close() override {
    if (executable_) {
      // Windows runs any file as a program; here the execute bits go wherever the read bits are,
      // on the new file itself.
      struct stat st;
      if (::fstat(fd_, &st) != 0) Fail("cannot write", path_, errno);
      const mode_t mode = st.st_mode & 07777;
      if (::fchmod(fd_, mode | ((mode & 0444) >> 2)) != 0) Fail("cannot write", path_, errno);
    }
    // The writing descriptor goes before the file is put in place: a program with a writer open
    // cannot be started, and a close is where some file systems report a failed write.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail("cannot write", path_, errno);
    if (temp_name_.empty()) Name();
    CheckTarget();
    if (::renameat(folder_, temp_name_.c_str(), folder_, name_.c_str()) != 0) {
      Fail("cannot create", path_, errno);
    }
    temp_name_.clear();
    auto file = std::make_unique<PosixJobFile>(path_, folder_, name_, held_, std::move(window_));
    folder_ = held_ = -1;
    return file;
  }

 private:
  // Closes what is open and removes the new file where it has a name and is not in place.
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    if (held_ >= 0) ::close(held_);
    if (!temp_name_.empty()) ::unlinkat(folder_, temp_name_.c_str(), 0);
    if (folder_ >= 0) ::close(folder_);
    fd_ = held_ = folder_ = -1;
    temp_name_.clear();
  }

  // A folder at the path cannot be replaced, and a pipe, socket or device is no file of ours
  // to replace.
  void CheckTarget() {
    struct stat st;
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) Fail("cannot create", path_, EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) Fail("cannot create", path_, EINVAL);
  }

  void Create() {
#ifdef O_TMPFILE
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // The descriptor that holds the file from now on, read-only so that the file can be
      // started; reopened through /proc, as the file has no name yet.
      held_ = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
      if (held_ >= 0) {
        Hold();
        return;
      }
      ::close(fd_);
      fd_ = -1;
    }
#endif
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_name_ = FreshName();
      fd_ = ::openat(folder_, temp_name_.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      const int error = errno;
      if (fd_ < 0 && (error != EEXIST || attempt == 100)) {
        temp_name_.clear();
        Fail("cannot create", path_, error);
      }
    }
    held_ = ::openat(folder_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held_ < 0) Fail("cannot create", path_, errno);
    Hold();
  }

  // The shared lock that HeldByAnotherJob looks for, taken before the file has a name. Where
  // the file system keeps no locks the job goes on without: the lock keeps windows apart, it
  // protects no data.
  void Hold() { ::flock(held_, LOCK_SH); }

  // Gives the nameless file a fresh name beside the path, from which it is renamed into place.
  void Name() {
    const std::string self = "/proc/self/fd/" + std::to_string(held_);
    for (int attempt = 0;; ++attempt) {
      temp_name_ = FreshName();
      if (::linkat(AT_FDCWD, self.c_str(), folder_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
      }
      const int error = errno;
      temp_name_.clear();
      if (error != EEXIST || attempt == 100) Fail("cannot create", path_, error);
    }
  }

  std::string FreshName() const {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random(static_cast<std::uint32_t>(::getpid()) ^
                               static_cast<std::uint32_t>(::time(nullptr)));
    std::string name = name_ + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
  }

  std::string path_;
  int folder_;
  std::string name_;
  bool executable_;
  std::shared_ptr<WindowFolder> window_;
  int fd_ = -1;
  int held_ = -1;
  std::string temp_name_;  // the new file's name while it has one and is not in place
  std::uint64_t position_ = 0;
};

// The folder and last component of `path`, the folder opened. Throws for a path that names no
// file (empty, or ending in a slash).
std::pair<int, std::string> OpenParent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") Fail("cannot create", path, EISDIR);
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                 : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot create", path, errno);
  return {fd, name};
}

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
  // Kept for the patch creator about to be written there; the job files in it keep it from then.
  reserved_folder_ = window_folder_.lock();
  if (!reserved_folder_) {
    const std::string folder = PrivateToolFolderPath();
    reserved_folder_ = std::make_shared<WindowFolder>(MakePrivateFolder(folder), folder);
    window_folder_ = reserved_folder_;
  }
  return reserved_folder_->path();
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
  auto [folder, name] = OpenParent(path);
  return std::make_unique<PosixOutputFile>(path, folder, name, false, nullptr);
}

std::unique_ptr<JobFile> PosixSystem::WritePatchCreator(const std::string& path,
                                                        const std::vector<std::uint8_t>& image) {
  std::unique_ptr<OutputFile> out;
  const std::shared_ptr<WindowFolder> window = window_folder_.lock();
  reserved_folder_.reset();
  const std::size_t slash = path.find_last_of('/');
  if (window && slash != std::string::npos && path.compare(0, slash, window->path()) == 0 &&
      slash == window->path().size()) {
    const int folder = ::fcntl(window->fd(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) Fail("cannot create", path, errno);
    out = std::make_unique<PosixOutputFile>(path, folder, path.substr(slash + 1), true, window);
  } else {
    auto [folder, name] = OpenParent(path);
    out = std::make_unique<PosixOutputFile>(path, folder, name, true, nullptr);
  }
  out->Write(image.data(), image.size());
  return out->Close();
}

bool PosixSystem::HeldByAnotherJob(const std::string& path) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool PosixSystem::DeleteJobFile(JobFile& file) {
  auto* posix_file = dynamic_cast<PosixJobFile*>(&file);
  return posix_file != nullptr && posix_file->Delete();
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

bool PosixSystem::SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::unique_ptr<ChildProcess> PosixSystem::StartHidden(JobFile& program,
                                                       const std::string& command_line) {
  // The program item is read like the others: a folder name here may hold a quote, which the
  // job's line escapes the way it escapes any other item.
  std::vector<std::string> items = cmdline::SplitArguments(command_line);
  if (items.empty() || items[0].empty()) throw PlatformError("empty command line");
  auto* file = dynamic_cast<PosixJobFile*>(&program);
  if (file == nullptr || file->fd() < 0) throw PlatformError("cannot start " + items[0]);
  // The file held open is what starts, whatever its name leads to by now. The descriptor stays
  // open in the child (the file actions undo its close-on-exec) for the case where the program
  // is a script, whose interpreter opens it by this name.
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd());

  std::vector<char*> argv;
  argv.reserve(items.size() + 1);
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, file->fd(), file->fd());
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, self.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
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
