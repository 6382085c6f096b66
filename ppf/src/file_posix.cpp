// Files on POSIX systems: plain descriptors, pread/pwrite with 64-bit offsets.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ppf/file.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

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

Status File::CreateTempBeside(const std::string& target, File* out, std::string* temp_path) {
  // The patch's own name with a suffix; a name near the length limit of a file name is cut
  // first (at a character boundary), so that every patch whose own name fits can be made.
  constexpr std::size_t kNameMax = 255;
  constexpr char kSuffix[] = ".tmp-XXXXXX";
  const std::size_t slash = target.rfind('/');
  const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
  std::size_t keep = target.size();
  if (keep - name_begin > kNameMax - (sizeof kSuffix - 1)) {
    keep = name_begin + kNameMax - (sizeof kSuffix - 1);
    while (keep > name_begin && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string templ = target.substr(0, keep) + kSuffix;
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(Error::kCannotCreate, target);
  // mkostemp makes the file private (0600); a patch is an ordinary file, so give it the mode a
  // plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  struct stat st;
  fstat(fd, &st);
  out->Close();
  out->handle_ = fd;
  out->size_ = 0;
  out->id_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out->writable_ = true;
  temp_path->assign(name.data());
  return {};
}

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

namespace {

// Makes a file's written data safe for a rename into place.
//
// fsync would do, but on ext4 it commits the journal, and a journal commit writes out every
// block the system has allocated and not yet written, whichever file it belongs to: a patch
// made right after the window has written a 1 GiB working copy would wait for much of that
// copy to reach the disk. On ext4 we write and wait for this file's data alone
// (sync_file_range). That also logs what the write allocated, the size and the extents
// (unwritten extents are converted before the write counts as done), in the running
// transaction or an earlier one; the rename is logged after it, and the journal commits its
// transactions in order, with a cache flush before each commit record. So a rename that
// survives a crash finds the data and its size in place; a crash before that leaves the old
// patch or none, never a torn or empty one. Elsewhere (XFS, btrfs and others, whose fsync does
// not wait for other files, and anything we know less well) fsync as before.
bool SyncForRename(int fd) {
#if defined(__linux__)
  constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;  // ext2, ext3 and ext4 alike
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

bool File::CommitForRename() {
  if (handle_ < 0) return false;
  bool ok = true;
  if (writable_ && !SyncForRename(static_cast<int>(handle_))) ok = false;
  if (::close(static_cast<int>(handle_)) != 0) ok = false;
  handle_ = -1;
  return ok;
}

bool File::Commit() {
  if (handle_ < 0) return false;
  bool ok = true;
  if (writable_ && ::fsync(static_cast<int>(handle_)) != 0) ok = false;
  if (::close(static_cast<int>(handle_)) != 0) ok = false;
  handle_ = -1;
  return ok;
}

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

bool RenameReplacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace ppf
