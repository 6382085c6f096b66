// Files as the library uses them: positional reads and writes with 64-bit offsets, file
// identity, and the temporary-file-then-rename dance. What is alike lives in file.cpp, the rest
// once per platform (file_posix.cpp, file_win.cpp); paths are UTF-8 everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ppf/error.h"

namespace ppf {

// Identity of an open file: device and inode on POSIX, volume serial and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& o) const { return device == o.device && index == o.index; }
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

  // Creates a new, empty file in the folder of `target` with a name of its own, for writing; its
  // path goes to `temp_path`. Fails with kCannotCreate.
  static Status CreateTempBeside(const std::string& target, File* out, std::string* temp_path);

  bool is_open() const;
  std::uint64_t size() const { return size_; }
  FileId id() const { return id_; }

  // Reads exactly `n` bytes at `offset`. Returns false on an error or when the file ends first.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Writes all `n` bytes at `offset`, extending the file when needed.
  bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
  // Flushes to the disk and closes; reports whether everything written is safe.
  bool Commit();
  // Closes a file that is about to be renamed into place, once what was written is safe for
  // that: a rename that survives a crash finds the whole file, never a torn or empty one. Where
  // the file system allows, it does not wait for other files' data as Commit may.
  bool CommitForRename();
  void Close();

 private:
  // One transfer of at most `n` bytes at `offset`: the count moved, 0 at the end of the file,
  // -1 on an error. One implementation per platform.
  std::ptrdiff_t ReadSomeAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  std::ptrdiff_t WriteSomeAt(std::uint64_t offset, const void* buffer, std::size_t n);

  std::intptr_t handle_ = -1;   // fd on POSIX, HANDLE on Windows
  std::uint64_t size_ = 0;
  FileId id_;
  bool writable_ = false;
};

// The identity of the file at `path`; false when there is no such file (or it cannot be asked).
bool IdentityOf(const std::string& path, FileId* id);

// Whether `path` names an existing folder.
bool IsFolder(const std::string& path);

// Moves `from` over `to`, replacing an existing file there, atomically where the platform can.
bool RenameReplacing(const std::string& from, const std::string& to);

// Deletes a file; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace ppf
