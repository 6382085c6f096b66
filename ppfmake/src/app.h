// The ppfmake program behind its entry point: takes the command-line items, runs the command,
// and returns the exit code. Everything it prints goes through Console, so the platform entry
// points (main_posix.cpp, main_win.cpp) stay thin.
#pragma once

#include <string>
#include <vector>

namespace ppfmake {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Out(const std::string& text) = 0;  // standard output
  virtual void Err(const std::string& text) = 0;  // standard error
  virtual bool ErrIsTerminal() = 0;               // progress is shown only on a terminal
  // While an image is being changed or put back, a stop from outside (a signal, a console
  // event) must not end the program half-way: HoldStops(true) makes the entry point's handler
  // only note it, StopRequested tells whether it did, and HoldStops(false) ends the program as
  // the stop would have, once the last message is out. The defaults hold nothing.
  virtual void HoldStops(bool) {}
  virtual bool StopRequested() { return false; }
};

// `items` are the split command line, the program's name first. Prints "Done." as the last line
// of standard output whatever happens.
int Run(const std::vector<std::string>& items, Console& console);

// The usage text, as printed for a usage error.
std::string UsageText();

}  // namespace ppfmake
