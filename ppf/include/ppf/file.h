// Files as the library uses them: positional reads and writes with 64-bit offsets, file
// identity, and files that take their place only when complete. What is alike lives in
// file.cpp, the rest once per platform (file_posix.cpp, file_win.cpp); paths are UTF-8
// everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/error.h"

namespace ppf {

// Identity of an open file: device and inode on POSIX, volume serial and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& o) const { return device == o.device && index == o.index; }
};

// What an open file looks like from outside: who it is, its length, and the times of its last
// write and of its last change of any kind (the change time moves too when a file is cut and
// grown back, or its write time set back). A file whose state differs from an earlier one was
// changed in between. Equal states mean it was not on systems that stamp a change made after a
// look at the file with a later time than that look: Linux since 6.13 on ext4, XFS, btrfs and
// tmpfs, NTFS with its 100 ns times. Elsewhere a change in the same clock tick as the file's
// previous one can go unseen by the times (a change of length still shows).
struct FileState {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t written_ns = 0;  // last write, in nanoseconds of the system's own epoch
  std::int64_t changed_ns = 0;  // last change of data or metadata (on Windows its ChangeTime)
  bool operator==(const FileState& o) const {
    return id == o.id && size == o.size && written_ns == o.written_ns && changed_ns == o.changed_ns;
  }
  bool operator!=(const FileState& o) const { return !(*this == o); }
};

class File {
 public:
  enum class Mode { kRead, kReadWrite };

  File() = default;
  ~File();  // closes; a file opened for writing is not synced
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file. Refuses an empty path (kEmptyPath), a missing file
  // (kNotFound), a folder (kIsFolder); anything else that fails is kCannotOpen.
  static Status Open(const std::string& path, Mode mode, File* out);

  bool is_open() const;
  std::uint64_t size() const { return size_; }
  FileId id() const { return id_; }
  // The file's state as Open found it.
  const FileState& opened_state() const { return opened_; }
  // Whether the file was changed since Open: its state now differs from opened_state(), or
  // `path` no longer names it (renamed away, replaced). A state that cannot be read counts as
  // changed.
  bool ChangedSinceOpen(const std::string& path) const;
  // What the system reported for the last call of this file that failed (errno on POSIX,
  // GetLastError() on Windows); 0 when it failed without a system error (the file ended first).
  // Reads on several threads at once each leave their failure here; one of them is kept.
  int last_error() const { return last_error_.load(std::memory_order_relaxed); }

  // Reads exactly `n` bytes at `offset`. Returns false on an error or when the file ends first.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Whether the file, as it is now, is at least `n` bytes long (someone may have cut it).
  bool HoldsAtLeast(std::uint64_t n) const;
  // Writes all `n` bytes at `offset`, extending the file when needed.
  bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
  // Sets the file's length to `size`, cutting it or extending it with zeros.
  bool Truncate(std::uint64_t size);
  // Flushes what was written to the disk; the file stays open.
  bool Sync();
  // Whether the bytes at `offset` lie in a hole (never written, reading as zeros, taking no room
  // on the disk) or in data, and in `*end` where that run of hole or data ends (at most the
  // file's length). A file system that keeps no holes, or a platform that is not asked, reports
  // data up to the end. False when the file cannot be asked at all.
  bool RunAt(std::uint64_t offset, bool* hole, std::uint64_t* end) const;
  // Gives the bytes at [offset, offset + n) back to the file system as a hole, keeping the
  // file's length: they read as zeros. False where the platform or file system cannot.
  bool PunchHole(std::uint64_t offset, std::uint64_t n);
  void Close();

 private:
  friend class PendingFile;
  friend class MappedView;

  // One transfer of at most `n` bytes at `offset`: the count moved, 0 at the end of the file,
  // -1 on an error. One implementation per platform.
  std::ptrdiff_t ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  std::ptrdiff_t WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n);
  // The file's state now; false when it cannot be read. One implementation per platform.
  bool StateNow(FileState* out) const;

  std::intptr_t handle_ = -1;   // fd on POSIX, HANDLE on Windows
  std::uint64_t size_ = 0;
  FileId id_;
  FileState opened_;
  mutable std::atomic<int> last_error_{0};
  bool writable_ = false;
};

// A new file in the folder of `target` that takes target's place only once it is complete. Until
// then no one can mistake it for a finished file: on Linux it has no name at all (so not even a
// killed process leaves it behind), elsewhere it has a name of its own beside `target` and is
// removed when the object goes without PutInPlace, when the program is stopped by a signal or
// console event whose handler calls RemoveUnfinishedFiles, and on Windows by the system when the
// process ends while it is open.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();  // removes the file unless it was put in place
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Fails with kCannotCreate.
  static Status Create(const std::string& target, PendingFile* out);

  File& file() { return file_; }

  // Makes what was written safe on the disk for the move (so that after a crash `target` holds
  // the whole file or what it held before, never a torn or empty one; on ext4 without waiting
  // for other files' data, as a full flush would), closes the file and moves it over `target`,
  // replacing what is there; a symbolic link there is replaced itself, not followed. Fails with
  // kWriteFailed or kRenameFailed, and the file is then removed.
  Status PutInPlace();

 private:
  void Discard();

  File file_;
  std::string target_;
  std::string temp_path_;  // empty while the file has no name
  int slot_ = -1;          // where RemoveUnfinishedFiles finds temp_path_
  bool marked_ = false;    // Windows: the system removes the file when it is closed
};

// Removes every file of a PendingFile that has a name and is not yet in place. Async-signal-safe
// (POSIX) and callable from a console control handler's thread (Windows), for handlers that
// then end the program.
void RemoveUnfinishedFiles();

// The identity of the file at `path`; false when there is no such file (or it cannot be asked).
bool IdentityOf(const std::string& path, FileId* id);

// What the volume holding the file or folder at `path` can take: the free space this user may
// fill, and the largest file its file system allows. A figure that cannot be found out is the
// largest std::uint64_t, so that it refuses nothing.
// `copy_on_write` is set for file systems that never overwrite a block in place (btrfs, ZFS,
// bcachefs): there every byte overwritten takes new room until the write is done.
struct VolumeRoom {
  std::uint64_t free_bytes = ~std::uint64_t{0};
  std::uint64_t largest_file = ~std::uint64_t{0};
  bool copy_on_write = false;
};
VolumeRoom RoomOf(const std::string& path);

// Makes the folder holding `path` safe on the disk, so that a name just given to a file there
// or just removed stays so after a crash. True where the platform does this by itself.
bool SyncFolderOf(const std::string& path);

// Removes the file at `path`; true when it is gone (also when there was none).
bool RemoveFile(const std::string& path);

// Whether `path` names an existing folder.
bool IsFolder(const std::string& path);

// The names of the regular files in the folder `path` (not of folders, nor of what is in
// them), in no particular order; false when the folder cannot be read.
bool FilesInFolder(const std::string& path, std::vector<std::string>* names);

// Makes the folder `path` unless it is there; its parent must be. True when it is a folder
// afterwards.
bool MakeFolder(const std::string& path);

// `name` in the folder `folder`, joined with the platform's separator (none when `folder` is
// empty or ends in one).
std::string InFolder(const std::string& folder, const std::string& name);


}  // namespace ppf
