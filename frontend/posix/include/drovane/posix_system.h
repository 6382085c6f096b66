// PosixSystem: the platform layer's System for Linux. Files with 64-bit lengths, the one-name
// listing, identities by device and inode, the program's folder, the private folder that the
// embedded patch creator is written to, and hidden process starts whose children stand in for
// the console windows that Windows would give them.
//
// Mapping of the Windows notions:
// - Hidden files are names starting with "."; POSIX has no system mark, so devices, pipes and
//   sockets count as system files (never listed). Names are looked up literally: "*" and "?" are
//   ordinary characters here, not a pattern.
// - Short paths: POSIX keeps no short names, so an existing path is its own short form.
// - Windows: a process started by StartHidden counts as a window titled with its program's path
//   (the first item of its command line) until it has ended.
// - A job file is held by a shared lock (flock) on it; HeldByAnotherJob asks for the exclusive one.
//
// One thread: the system and its children are used from the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drovane/platform.h"
#include "drovane/tool_folder.h"

namespace drovane {

class PosixSystem : public System {
 public:
  // `tool_image`, `tool_size`: the bytes of resource "CUSTOM" 101 (the patch creator's
  // executable), typically embedded in the program at link time. They are not copied and must
  // outlive the system; with no bytes, LoadResource throws. `program_folder`, when not empty,
  // replaces the folder of /proc/self/exe and is also the folder the patch creator is written
  // to (for tests).
  PosixSystem(const std::uint8_t* tool_image, std::size_t tool_size,
              std::string program_folder = std::string());
  // The same, with bytes that the system keeps a copy of.
  explicit PosixSystem(std::vector<std::uint8_t> tool_image,
                       std::string program_folder = std::string());
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::vector<std::uint8_t> LoadResource(const std::string& type, int id) override;
  std::string ProgramFolder() override;
  // A folder of this window's own (WindowFolder, tool_folder.h) inside a folder of the user's:
  // the one PrivateToolFolderPath() names, made and checked by MakePrivateFolder(). The program's
  // folder is not used, as an installed program may not write to it. The window's folder is made
  // at the first call after it was last removed, which is once no job file lies in it any more
  // (deleted, or let go of).
  // A system given a program folder uses that one instead.
  std::string ToolFolder() override;

  // Both take plain files only: a folder, pipe, socket or device is refused at once, never
  // waited on.
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  // Creates with mode 0666 less the umask, as a file with no name (O_TMPFILE) where the file
  // system allows it, so that a job cut short leaves nothing; else under a fresh name beside the
  // path. Refuses a path that names a folder, pipe, socket or device.
  std::unique_ptr<OutputFile> OpenWrite(const std::string& path) override;
  // In the window's folder the file is written, started and deleted through the open folder.
  // The execute bits are given wherever the read bits are.
  std::unique_ptr<JobFile> WritePatchCreator(const std::string& path,
                                             const std::vector<std::uint8_t>& image) override;
  bool HeldByAnotherJob(const std::string& path) override;
  bool DeleteJobFile(JobFile& file) override;
  std::uint64_t FileLength(const std::string& path) override;

  std::string ListOne(const std::string& path) override;
  std::optional<FileAttributes> Attributes(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;

  // Splits the line by the standard rules (command_line.h) and starts `program` through its open
  // descriptor, with the items as its arguments, no shell, in a session of its own and with
  // stdin, stdout and stderr on /dev/null, so it has no terminal. The child's exit code is its
  // exit status, or 128 + the signal number when a signal ended it.
  std::unique_ptr<ChildProcess> StartHidden(JobFile& program,
                                            const std::string& command_line) override;
  // The process id of a running child of ours whose program path equals `title`, letter case
  // ignored; 0 when there is none.
  std::uintptr_t FindWindow(const std::string& title) override;
  std::string ShortPathName(const std::string& path) override;

  struct Child;  // a started process, shared by its ChildProcess and the window lookup

 private:
  std::vector<std::uint8_t> owned_image_;
  const std::uint8_t* tool_image_ = nullptr;
  std::size_t tool_size_ = 0;
  std::string program_folder_;
  // The window's folder lives as long as a job file in it, or a patch creator about to be
  // written there, and goes with the last of them.
  std::weak_ptr<WindowFolder> window_folder_;
  std::shared_ptr<WindowFolder> reserved_folder_;
  std::vector<std::shared_ptr<Child>> children_;
};

}  // namespace drovane
