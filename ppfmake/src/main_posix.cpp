// Entry point on POSIX systems: the shell has already split the command line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "ppf/file.h"

namespace {

// Stopped from outside: the unfinished patch goes, then the signal ends the program as it
// would have without us.
extern "C" void OnStopSignal(int signal_number) {
  ppf::RemoveUnfinishedFiles();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

void HandleStopSignals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old = {};
    // A signal the caller told us to ignore (nohup, a shell's background job) stays ignored.
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

class StdioConsole final : public ppfmake::Console {
 public:
  void Out(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  void Err(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  bool ErrIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
};

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write should fail (and the temporary patch be removed) rather
  // than the process be killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  HandleStopSignals();
  std::vector<std::string> items(argv, argv + argc);
  StdioConsole console;
  return ppfmake::Run(items, console);
}
