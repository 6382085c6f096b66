// Entry point on POSIX systems: the shell has already split the command line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"

namespace {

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
  std::vector<std::string> items(argv, argv + argc);
  StdioConsole console;
  return ppfmake::Run(items, console);
}
