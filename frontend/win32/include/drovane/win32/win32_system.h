// The Windows side of the platform layer's System: files, the program's resource and folder,
// hidden process start and window lookup, all through the wide (Unicode) calls so that any path
// the file system can hold works, whatever the system's ANSI code page.
#pragma once

#include "drovane/platform.h"

namespace drovane::win32 {

class Win32System final : public System {
 public:
  std::vector<std::uint8_t> LoadResource(const std::string& type, int id) override;
  std::string ProgramFolder() override;

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  // The new file is written under a fresh name beside the path and moved over it at Close(),
  // then held by a handle that shares reading and writing but not deletion.
  std::unique_ptr<OutputFile> OpenWrite(const std::string& path) override;
  std::unique_ptr<JobFile> WritePatchCreator(const std::string& path,
                                             const std::vector<std::uint8_t>& image) override;
  // Asks for the file with the right to delete it: a job's hold refuses that.
  bool HeldByAnotherJob(const std::string& path) override;
  bool DeleteJobFile(JobFile& file) override;
  std::uint64_t FileLength(const std::string& path) override;

  std::string ListOne(const std::string& path) override;
  std::optional<FileAttributes> Attributes(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;

  std::unique_ptr<ChildProcess> StartHidden(JobFile& program,
                                            const std::string& command_line) override;
  std::uintptr_t FindWindow(const std::string& title) override;
  std::string ShortPathName(const std::string& path) override;
};

// The text of the system's message for a GetLastError() code, for PlatformError messages.
std::string ErrorText(unsigned long code);

}  // namespace drovane::win32
