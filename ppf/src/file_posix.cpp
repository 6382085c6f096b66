// Files on POSIX systems: plain descriptors, pread/pwrite with 64-bit offsets.
#include <dirent.h>
#include <fcntl.h>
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
    return Fail(Error::kCannotOpen, path);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return Fail(Error::kCannotOpen, path);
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
    ::close(fd);
    return Fail(Error::kCannotOpen, path);
  }
  out->Close();
  out->handle_ = fd;
  out->size_ = static_cast<std::uint64_t>(st.st_size);
  out->id_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out->writable_ = mode == Mode::kReadWrite;
  return {};
}

namespace {

// A name of its own beside `target`: the target's name with a suffix, where a name near the
// length limit of a file name is cut first (at a character boundary), so that every target whose
// own name fits can be written.
std::string TempTemplate(const std::string& target) {
  constexpr std::size_t kNameMax = 255;
  constexpr char kSuffix[] = ".tmp-XXXXXX";
  const std::size_t slash = target.rfind('/');
  const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
  std::size_t keep = target.size();
  if (keep - name_begin > kNameMax - (sizeof kSuffix - 1)) {
    keep = name_begin + kNameMax - (sizeof kSuffix - 1);
    while (keep > name_begin && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  }
  return target.substr(0, keep) + kSuffix;
}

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
    const std::string templ = TempTemplate(target);
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(Error::kCannotCreate, target);
    temp_path.assign(name.data());
    out->slot_ = unfinished::Note(temp_path);
    // mkostemp makes the file private (0600); a patch is an ordinary file, so give it the mode
    // a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  struct stat st;
  fstat(fd, &st);
  out->file_.handle_ = fd;
  out->file_.size_ = 0;
  out->file_.id_ =
      FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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
    Discard();
    return Fail(Error::kWriteFailed, target_);
  }
  if (temp_path_.empty()) {
    // Straight to the target when nothing is there; otherwise a name beside it first, then
    // moved over it, so that the earlier file is replaced in one step.
    if (!LinkNameless(fd, target_)) {
      if (errno != EEXIST) {
        Discard();
        return Fail(Error::kRenameFailed, target_);
      }
      const std::string templ = TempTemplate(target_);
      std::string name;
      for (int attempt = 0;; ++attempt) {
        name = templ;
        std::uint64_t seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                             std::random_device{}();
        for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
          name[i] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[seed % 62];
          seed /= 62;
        }
        if (LinkNameless(fd, name)) break;
        if (errno != EEXIST || attempt == 100) {
          Discard();
          return Fail(Error::kRenameFailed, target_);
        }
      }
      temp_path_ = name;
      slot_ = unfinished::Note(temp_path_);
    }
  }
  if (::close(fd) != 0 && errno != EINTR) {
    file_.handle_ = -1;
    Discard();
    return Fail(Error::kWriteFailed, target_);
  }
  file_.handle_ = -1;
  if (!temp_path_.empty() && std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Discard();
    return Fail(Error::kRenameFailed, target_);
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
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t File::WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  while (true) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
    if (put >= 0 || errno != EINTR) return put;
  }
}

bool File::HoldsAtLeast(std::uint64_t n) const {
  struct stat st;
  return handle_ >= 0 && fstat(static_cast<int>(handle_), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) >= n;
}

bool File::Commit() {
  if (handle_ < 0) return false;
  bool ok = true;
  if (writable_ && ::fsync(static_cast<int>(handle_)) != 0) ok = false;
  if (::close(static_cast<int>(handle_)) != 0) ok = false;
  handle_ = -1;
  return ok;
}

bool File::Truncate(std::uint64_t size) {
  if (handle_ < 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  size_ = size;
  return true;
}

bool File::Sync() { return handle_ >= 0 && ::fsync(static_cast<int>(handle_)) == 0; }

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
