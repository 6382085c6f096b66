// The test backend's System.
#include "test_system.h"

#include <time.h>

#include "drovane/command_line.h"

namespace drovane::testing {

bool WaitUntilEnded(ChildProcess& child) {
  // 10000 polls with a pause of 1000000 ns (1 ms) after each make the ten seconds.
  for (int i = 0; i < 10000; ++i) {
    if (child.HasEnded()) return true;
    const timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

namespace {

// Shares its ScriptedProcess with TestSystem::processes, so setting ended or exit_code there
// changes what this child reports next.
class ScriptedChild : public ChildProcess {
 public:
  explicit ScriptedChild(std::shared_ptr<ScriptedProcess> process) : process_(std::move(process)) {}
  bool HasEnded() override { return process_->ended; }
  std::optional<int> ExitCode() override {
    return process_->ended ? process_->exit_code : std::nullopt;
  }

 private:
  std::shared_ptr<ScriptedProcess> process_;
};

}  // namespace

TestSystem::TestSystem(std::vector<std::uint8_t> tool_image, std::string program_folder)
    : PosixSystem(std::move(tool_image), std::move(program_folder)) {}

std::unique_ptr<ChildProcess> TestSystem::StartHidden(JobFile& program,
                                                      const std::string& command_line) {
  // Recorded before the switches are tested, so a start that throws is listed too. start_fails
  // wins over real_processes, and that over no_process_object.
  started_lines.push_back(command_line);
  if (start_fails) throw PlatformError("cannot start");
  if (real_processes) return PosixSystem::StartHidden(program, command_line);
  if (no_process_object) return nullptr;
  auto process = std::make_shared<ScriptedProcess>();
  process->args = cmdline::SplitArguments(command_line);
  processes.push_back(process);
  // Runs before the child is returned, so a hook that sets ended yields a process already over at
  // the first poll.
  if (on_start) on_start(*process);
  return std::make_unique<ScriptedChild>(process);
}

bool TestSystem::DeleteJobFile(JobFile& file) {
  delete_attempts.push_back(file.Path());
  // The path must match exactly; the base class is not called, so the file stays.
  if (undeletable.count(file.Path()) != 0) return false;
  return PosixSystem::DeleteJobFile(file);
}

std::string TestSystem::ListOne(const std::string& path) {
  if (listing_fails) throw PlatformError("the drive is not ready");
  return PosixSystem::ListOne(path);
}

}  // namespace drovane::testing
