// Entry point on POSIX systems: the shell has already split the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "ppf/file.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
std::atomic<int> holding{0};      // 1 while an image is being changed or put back
std::atomic<int> held_signal{0};  // the first stop signal that came meanwhile

// Ends the program by `signal_number` as it would have ended without a handler.
void EndBy(int signal_number) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

// Stopped from outside: while an image is being changed only noted, so that the run puts it
// back first; otherwise the unfinished patch goes, then the signal ends the program.
extern "C" void OnStopSignal(int signal_number) {
  if (holding.load() != 0) {
    int none = 0;
    held_signal.compare_exchange_strong(none, signal_number);
    return;
  }
  ppf::RemoveUnfinishedFiles();
  EndBy(signal_number);
}

void HandleStopSignals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old = {};
    // A signal the caller told us to ignore (nohup, a shell's background job) stays ignored.
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;  // a held signal must not fail the write it lands in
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
  void HoldStops(bool hold) override {
    holding.store(hold ? 1 : 0);
    if (!hold && held_signal.load() != 0) {
      ppf::RemoveUnfinishedFiles();
      EndBy(held_signal.load());
    }
  }
  bool StopRequested() override { return held_signal.load() != 0; }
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
