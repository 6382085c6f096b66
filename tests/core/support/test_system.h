// The test backend's System: the real PosixSystem on real files (in a temporary folder), with
// the process start replaced by a scripted stand-in unless a test asks for real processes, and
// with switches to make deletions or listings fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "drovane/posix_system.h"
#include "testsupport/datagen.h"
#include "testsupport/files.h"

namespace drovane::testing {

// The shared scratch folders, file helpers and seeded data (tests/support).
using testsupport::Exists;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteText;

// Waits, up to ten seconds, for a really started process to end.
bool WaitUntilEnded(ChildProcess& child);

// The stand-in for a started patch creator; the test decides when it ends and with what code.
struct ScriptedProcess {
  std::vector<std::string> args;  // the command line, split
  bool ended = false;
  std::optional<int> exit_code;   // reported once ended
};

class TestSystem : public PosixSystem {
 public:
  TestSystem(std::vector<std::uint8_t> tool_image, std::string program_folder);

  // With false (the default), StartHidden records the line and returns a scripted process;
  // with true, it starts the program for real.
  bool real_processes = false;
  // Runs at each scripted start, after the process is recorded (write the patch, end it, ...).
  std::function<void(ScriptedProcess&)> on_start;
  std::vector<std::string> started_lines;
  std::vector<std::shared_ptr<ScriptedProcess>> processes;
  // Makes StartHidden throw.
  bool start_fails = false;
  // Makes StartHidden return no process object, as a backend that broke its contract would.
  bool no_process_object = false;

  // Paths that DeleteJobFile refuses, as a locked file would; the attempts are counted.
  std::set<std::string> undeletable;
  std::vector<std::string> delete_attempts;
  // Makes ListOne throw, as a listing on a drive that is not ready would.
  bool listing_fails = false;

  std::unique_ptr<ChildProcess> StartHidden(JobFile& program,
                                            const std::string& command_line) override;
  bool DeleteJobFile(JobFile& file) override;
  std::string ListOne(const std::string& path) override;
};

}  // namespace drovane::testing
