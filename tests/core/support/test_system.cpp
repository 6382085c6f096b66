// The test backend's System and its file helpers.
#include "test_system.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "drovane/command_line.h"

namespace drovane::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/drovane-test-XXXXXX";
  if (::mkdtemp(&templ[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

bool WaitUntilEnded(ChildProcess& child) {
  for (int i = 0; i < 10000; ++i) {
    if (child.HasEnded()) return true;
    const timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

namespace {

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

std::unique_ptr<ChildProcess> TestSystem::StartHidden(const std::string& command_line) {
  started_lines.push_back(command_line);
  if (start_fails) throw PlatformError("cannot start");
  if (real_processes) return PosixSystem::StartHidden(command_line);
  if (no_process_object) return nullptr;
  auto process = std::make_shared<ScriptedProcess>();
  process->args = cmdline::SplitArguments(command_line);
  processes.push_back(process);
  if (on_start) on_start(*process);
  return std::make_unique<ScriptedChild>(process);
}

bool TestSystem::Delete(const std::string& path) {
  delete_attempts.push_back(path);
  if (undeletable.count(path) != 0) return false;
  return PosixSystem::Delete(path);
}

std::string TestSystem::ListOne(const std::string& path) {
  if (listing_fails) throw PlatformError("the drive is not ready");
  return PosixSystem::ListOne(path);
}

}  // namespace drovane::testing
