// Files on POSIX systems: plain descriptors, pread/pwrite with 64-bit offsets.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ppf/file.h"
#include "unfinished.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

#if defined(__linux__)
namespace {
constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;  // ext2, ext3 and ext4 alike
// File systems that write every changed block anew.
constexpr decltype(statfs::f_type) kCopyOnWrite[] = {
    static_cast<decltype(statfs::f_type)>(0x9123683E),  // btrfs
    static_cast<decltype(statfs::f_type)>(0x2FC12FC1),  // ZFS
    static_cast<decltype(statfs::f_type)>(0xCA451A4E),  // bcachefs
};
}  // namespace
#endif

namespace ppf {
namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileState StateOf(const struct stat& st) {
  FileState state;
  state.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.written_ns = Nanoseconds(st.st_mtim);
  state.changed_ns = Nanoseconds(st.st_ctim);
  return state;
}

}  // namespace

bool File::is_open() const { return handle_ >= 0; }

void File::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status File::Open(const std::string& path, Mode mode, File* out) {
  if (path.empty()) return Fail(Error::kEmptyPath);
  // Non-blocking only for the open itself: opening a pipe would otherwise wait for a writer.
  const int flags = (mode == Mode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(Error::kNotFound, path);
    if (errno == EISDIR) return Fail(Error::kIsFolder, path);
    return FailWith(Error::kCannotOpen, path, errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return FailWith(Error::kCannotOpen, path, e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(Error::kIsFolder, path);
  }
  if (!S_ISREG(st.st_mode)) {  // devices, pipes: no size to compare, no positions to read
    ::close(fd);
    return Fail(Error::kCannotOpen, path);
  }
  const int status_flags = fcntl(fd, F_GETFL);
  if (status_flags == -1 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    const int e = errno;
    ::close(fd);
    return FailWith(Error::kCannotOpen, path, e);
  }
  out->Close();
  out->handle_ = fd;
  out->size_ = static_cast<std::uint64_t>(st.st_size);
  out->id_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out->opened_ = StateOf(st);
  out->writable_ = mode == Mode::kReadWrite;
  return {};
}

bool File::StateNow(FileState* out) const {
  struct stat st;
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0) return false;
  *out = StateOf(st);
  return true;
}

namespace {

// `target`'s name with `suffix`, where a name near the length limit of a file name is cut first
// (at a character boundary), so that every target whose own name fits can be written.
std::string NameBeside(const std::string& target, const char* suffix) {
  constexpr std::size_t kNameMax = 255;
  const std::size_t suffix_size = std::strlen(suffix);
  const std::size_t slash = target.rfind('/');
  const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
  std::size_t keep = target.size();
  if (keep - name_begin > kNameMax - suffix_size) {
    keep = name_begin + kNameMax - suffix_size;
    while (keep > name_begin && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  }
  return target.substr(0, keep) + suffix;
}

// A name of its own beside `target`, for mkostemp.
std::string TempTemplate(const std::string& target) { return NameBeside(target, ".tmp-XXXXXX"); }

// The one name an unfinished file of `target` has while nothing else holds it: a run killed
// outright (SIGKILL, a power cut) leaves at most this one file, and the next run for the same
// target clears it (ClearLeftPart). Other names serve only while another run holds this one.
std::string PartName(const std::string& target) { return NameBeside(target, ".part"); }

// Removes what a killed run left at `part`: a regular file that no run holds locked and that is
// empty or begins as a patch does. True when nothing is there any more.
bool ClearLeftPart(const std::string& part) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat st, now;
  char head[3];
  const bool left = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    (st.st_size == 0 ||
                     (::pread(fd, head, 3, 0) == 3 && std::memcmp(head, "PPF", 3) == 0));
  // Still the file looked at, not one a run has put there since.
  const bool removed = left && ::lstat(part.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
                       now.st_dev == st.st_dev && ::unlink(part.c_str()) == 0;
  ::close(fd);
  return removed;
}

// Holds back the stop signals on this thread while a name of an unfinished file comes or goes,
// so that a handler calling RemoveUnfinishedFiles never runs between a name's making and its
// noting, nor between its rename and its forgetting; a signal that came meanwhile is taken when
// the object goes. (A program's other threads are its own affair: ppfmake has none by then.)
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      sigaddset(&stop, signal_number);
    pthread_sigmask(SIG_BLOCK, &stop, &old_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : target.substr(0, slash);
}

// Gives the nameless file `fd` the name `path`; false (errno set) when it cannot.
bool LinkNameless(int fd, const std::string& path) {
  // Without privileges only the /proc name of the descriptor can be linked; with them the
  // descriptor itself, which also works where /proc is not mounted.
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether LinkNameless will work for `fd`, asked before anything is written to it.
bool CanLinkNameless(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::faccessat(AT_FDCWD, self.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || geteuid() == 0;
}

}  // namespace

Status PendingFile::Create(const std::string& target, PendingFile* out) {
  out->Discard();
  int fd = -1;
  std::string temp_path;
#ifdef O_TMPFILE
  // No name until complete, where the file system can; the mode follows the umask as for any
  // new file.
  fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0 && !CanLinkNameless(fd)) {
    ::close(fd);
    fd = -1;
  }
#endif
  if (fd < 0) {
    const StopSignalsHeld held;
    const std::string part = PartName(target);
    const auto create_part = [&] {
      return ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    };
    fd = create_part();
    if (fd < 0 && errno == EEXIST && ClearLeftPart(part)) fd = create_part();
    if (fd >= 0) {
      temp_path = part;
    } else {
      // Another run is writing the same target.
      const std::string templ = TempTemplate(target);
      std::vector<char> name(templ.begin(), templ.end());
      name.push_back('\0');
      fd = mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return FailWith(Error::kCannotCreate, target, errno);
      temp_path.assign(name.data());
      // mkostemp makes the file private (0600); a patch is an ordinary file, so give it the
      // mode a plain create would.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    out->slot_ = unfinished::Note(temp_path);
  }
  // Held until the file is closed, so that no other run takes it for one a killed run left.
  ::flock(fd, LOCK_EX | LOCK_NB);
  struct stat st;
  fstat(fd, &st);
  out->file_.handle_ = fd;
  out->file_.size_ = 0;
  out->file_.id_ =
      FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out->file_.opened_ = StateOf(st);
  out->file_.writable_ = true;
  out->target_ = target;
  out->temp_path_ = temp_path;
  return {};
}

namespace {

// Makes a file's written data safe for a rename into place.
//
// fsync would do, but on ext4 it commits the journal, and a journal commit writes out every
// block the system has allocated and not yet written, whichever file it belongs to: a patch
// made right after the window has written a 1 GiB working copy would wait for much of that
// copy to reach the disk. On ext4 we write and wait for this file's data alone
// (sync_file_range). That also logs what the write allocated, the size and the extents
// (unwritten extents are converted before the write counts as done), in the running
// transaction or an earlier one; the link or rename that gives the file its place is logged
// after it, and the journal commits its
// transactions in order, with a cache flush before each commit record. So a name that
// survives a crash finds the data and its size in place; a crash before that leaves the old
// patch or none, never a torn or empty one. Elsewhere (XFS, btrfs and others, whose fsync does
// not wait for other files, and anything we know less well) fsync as before.
bool SyncForRename(int fd) {
#if defined(__linux__)
  struct statfs fs;
  if (fstatfs(fd, &fs) == 0 && fs.f_type == kExt4Magic) {
    if (sync_file_range(fd, 0, 0,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER) == 0)
      return true;
    if (errno != ENOSYS) return false;  // a write error, or no space for the data
  }
#endif
  return ::fsync(fd) == 0;
}

}  // namespace

Status PendingFile::PutInPlace() {
  const int fd = static_cast<int>(file_.handle_);
  if (fd < 0) return Fail(Error::kWriteFailed, target_);
  if (!SyncForRename(fd)) {
    const int e = errno;
    Discard();
    return FailWith(Error::kWriteFailed, target_, e);
  }
  const StopSignalsHeld held;
  if (temp_path_.empty()) {
    // Straight to the target when nothing is there; otherwise a name beside it first, then
    // moved over it, so that the earlier file is replaced in one step.
    if (!LinkNameless(fd, target_)) {
      if (errno != EEXIST) {
        const int e = errno;
        Discard();
        return FailWith(Error::kRenameFailed, target_, e);
      }
      std::string name = PartName(target_);
      bool named = LinkNameless(fd, name);
      int e = named ? 0 : errno;
      if (!named && e == EEXIST && ClearLeftPart(name)) {
        named = LinkNameless(fd, name);
        e = named ? 0 : errno;
      }
      // Held by another run: a name of our own.
      const std::string templ = TempTemplate(target_);
      for (int attempt = 0; !named; ++attempt) {
        if (e != EEXIST || attempt == 100) {
          Discard();
          return FailWith(Error::kRenameFailed, target_, e);
        }
        name = templ;
        std::uint64_t seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                             std::random_device{}();
        for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
          name[i] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[seed % 62];
          seed /= 62;
        }
        named = LinkNameless(fd, name);
        e = named ? 0 : errno;
      }
      temp_path_ = name;
      slot_ = unfinished::Note(temp_path_);
    }
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    file_.handle_ = -1;
    Discard();
    return FailWith(Error::kWriteFailed, target_, e);
  }
  file_.handle_ = -1;
  if (!temp_path_.empty() && std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    Discard();
    return FailWith(Error::kRenameFailed, target_, e);
  }
  unfinished::Forget(slot_);
  slot_ = -1;
  temp_path_.clear();
  return {};
}

namespace unfinished {

void RemoveNoted(const char* path) { ::unlink(path); }

}  // namespace unfinished

std::ptrdiff_t File::ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  while (true) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
    if (got < 0 && errno != EINTR) last_error_ = errno;
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t File::WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  while (true) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
    if (put < 0 && errno != EINTR) last_error_ = errno;
    if (put >= 0 || errno != EINTR) return put;
  }
}

bool File::HoldsAtLeast(std::uint64_t n) const {
  struct stat st;
  return handle_ >= 0 && fstat(static_cast<int>(handle_), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) >= n;
}

bool File::Truncate(std::uint64_t size) {
  if (handle_ < 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      last_error_ = errno;
      return false;
    }
  }
  size_ = size;
  return true;
}

bool File::Sync() {
  if (handle_ < 0) return false;
  if (::fsync(static_cast<int>(handle_)) == 0) return true;
  last_error_ = errno;
  return false;
}

std::string SystemMessage(int code) {
  if (code == 0) return std::string();
  // The C library's words, with a small first letter to sit inside our sentence: "No space left
  // on device" reads "writing failed: no space left on device".
  char buffer[256];
  std::string text;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  text = strerror_r(code, buffer, sizeof buffer);
#else
  text = strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "error " + std::to_string(code);
#endif
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

SystemCause CauseOf(int code) {
  switch (code) {
    case 0: return SystemCause::kNone;
    case ENOSPC:
    case EDQUOT: return SystemCause::kNoSpace;
    case EACCES:
    case EPERM: return SystemCause::kAccessDenied;
    default: return SystemCause::kOther;
  }
}

VolumeRoom RoomOf(const std::string& path) {
  VolumeRoom room;
  struct statvfs vfs;
  if (!path.empty() && ::statvfs(path.c_str(), &vfs) == 0)
    room.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
#if defined(__linux__)
  // The few file systems whose limit lies within reach of a patch's positions; the others go
  // past 2^62, the highest position a patch may name.
  struct statfs fs;
  if (!path.empty() && ::statfs(path.c_str(), &fs) == 0) {
    const auto block = static_cast<std::uint64_t>(fs.f_bsize);
    if (fs.f_type == kExt4Magic && block > 0)  // 2^32 blocks at most
      room.largest_file = (block << 32) - block;
    else if (fs.f_type == 0x4d44)  // FAT
      room.largest_file = 0xFFFFFFFFu;
    for (const auto type : kCopyOnWrite) {
      if (fs.f_type == type) room.copy_on_write = true;
    }
  }
#endif
  return room;
}

bool File::RunAt(std::uint64_t offset, bool* hole, std::uint64_t* end) const {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  *hole = false;
  *end = length;
  if (offset >= length) return true;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) *hole = true;  // a hole up to the end
    return true;                       // EINVAL: holes are not kept here; all data
  }
  if (static_cast<std::uint64_t>(data) > offset) {
    *hole = true;
    *end = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), length);
    return true;
  }
  const off_t next_hole = ::lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
  if (next_hole >= 0) *end = std::min<std::uint64_t>(static_cast<std::uint64_t>(next_hole), length);
#endif
  return true;
}

bool File::PunchHole(std::uint64_t offset, std::uint64_t n) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
  if (handle_ < 0 || n == 0) return handle_ >= 0;
  while (::fallocate(static_cast<int>(handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     static_cast<off_t>(offset), static_cast<off_t>(n)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#else
  (void)offset;
  (void)n;
  return false;
#endif
}

bool SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems refuse to sync a folder and keep its entries safe some other way.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool IdentityOf(const std::string& path, FileId* id) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  *id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FilesInFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* folder = path.empty() ? nullptr : ::opendir(path.c_str());
  if (folder == nullptr) return false;
  while (const struct dirent* entry = ::readdir(folder)) {
    struct stat st;
    // A link to a file counts as the file, as opening it does.
    if (fstatat(dirfd(folder), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
      names->push_back(entry->d_name);
  }
  ::closedir(folder);
  return true;
}

bool MakeFolder(const std::string& path) {
  if (!path.empty()) ::mkdir(path.c_str(), 0777);
  return IsFolder(path);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace ppf
