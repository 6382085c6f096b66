// Entry point on Windows: the wide command line, split here by the standard rules and turned
// into UTF-8, so that Unicode paths survive. Text for a console goes out as UTF-16.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "app.h"
#include "common/command_line.h"
#include "common/utf16.h"
#include "ppf/file.h"

namespace {

std::atomic<int> holding{0};     // 1 while an image is being changed or put back
std::atomic<bool> stop_held{false};

// How a program ended by Ctrl-C ends.
constexpr UINT kStoppedByConsole = 0xC000013A;

// Ctrl-C, Ctrl-Break, a closed console, a logoff or shutdown. While an image is being changed
// the run is told to stop, and this thread waits: the system ends the process as soon as the
// handler of a close returns, and the main thread ends it itself once the image is whole.
// Otherwise the unfinished patch goes, then the system's own handling ends the program. (The
// open file is marked for removal anyway; this covers the moment between its closing and its
// move into place.)
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (holding.load() != 0) {
    stop_held.store(true);
    for (;;) Sleep(INFINITE);
  }
  ppf::RemoveUnfinishedFiles();
  return FALSE;
}

class WinConsole final : public ppfmake::Console {
 public:
  void Out(const std::string& text) override { Write(STD_OUTPUT_HANDLE, text); }
  void Err(const std::string& text) override { Write(STD_ERROR_HANDLE, text); }
  bool ErrIsTerminal() override {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  }
  void HoldStops(bool hold) override {
    holding.store(hold ? 1 : 0);
    if (!hold && stop_held.load()) {
      ppf::RemoveUnfinishedFiles();
      ExitProcess(kStoppedByConsole);
    }
  }
  bool StopRequested() override { return stop_held.load(); }

 private:
  static void Write(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode, written;
    if (GetConsoleMode(h, &mode)) {
      const std::wstring wide = utf16::Widen(text);
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    // A pipe or a file: the usual CR LF line ends, bytes in UTF-8.
    std::string bytes;
    for (char c : text) {
      if (c == '\n') bytes += '\r';
      bytes += c;
    }
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
};

}  // namespace

int main() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  const std::vector<std::string> items =
      cmdline::SplitCommandLine(utf16::Narrow(GetCommandLineW()));
  WinConsole console;
  return ppfmake::Run(items, console);
}
