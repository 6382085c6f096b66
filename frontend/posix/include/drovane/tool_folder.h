// The folder of the user's own that the Linux program writes its patch creator to. An installed
// program may not write beside itself, and a shared folder such as /tmp would let another user
// put a program of theirs where ours is started, so the folder lives under the user's runtime or
// cache folder. It is checked, with every folder above it, before anything is written or run in
// it, and then used only through the open folder, so that a folder renamed or swapped in after
// the check is never used. Each window has a folder of its own inside it, so that two windows'
// jobs never share a file.
#pragma once

#include <string>

namespace drovane {

// "drovane" in the first of `runtime_dir` ($XDG_RUNTIME_DIR), `cache_home` ($XDG_CACHE_HOME)
// and `home` + "/.cache" that is set; a value that is null, empty or not an absolute path counts
// as unset. Empty text when none is set.
std::string PrivateToolFolderPath(const char* runtime_dir, const char* cache_home,
                                  const char* home);

// The same from the environment, with the home folder of the user database where $HOME is
// unset. Throws PlatformError when no folder can be named.
std::string PrivateToolFolderPath();

// An open folder; the descriptor is closed by the destructor. Move-only.
class OpenFolder {
 public:
  explicit OpenFolder(int fd = -1) : fd_(fd) {}
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Makes `path` with mode 0700 where it is missing, and its missing parents the same way, and
// returns it open. Every folder above it, links in the given path resolved, must belong to the
// effective user or to root and be writable by no one else, unless it belongs to root and has
// the sticky bit (as /tmp has). The folder itself must be a real folder (not a symbolic link),
// owned by the effective user, that neither group nor others may write to. Throws PlatformError,
// naming the path and the reason, when it cannot be made or fails the check.
OpenFolder MakePrivateFolder(const std::string& path);

// A folder of one window's own inside the private folder. A lock on it, held while the object
// lives, tells other windows that it is in use; a folder whose lock nobody holds was left by a
// window that has ended, and is cleared with what it holds when the next one is made. The
// destructor removes the folder when it is empty.
class WindowFolder {
 public:
  // Clears the folders of windows that have ended and makes a new one in `private_folder`,
  // which is open at `private_path`. Throws PlatformError when none can be made.
  WindowFolder(const OpenFolder& private_folder, const std::string& private_path);
  ~WindowFolder();
  WindowFolder(const WindowFolder&) = delete;
  WindowFolder& operator=(const WindowFolder&) = delete;

  const std::string& path() const { return path_; }
  // The folder, open for reading; stays open for the life of the object.
  int fd() const { return folder_.fd(); }

 private:
  OpenFolder parent_;  // the private folder
  OpenFolder folder_;
  std::string name_;
  std::string path_;
};

}  // namespace drovane
