// Entry point on Windows: the wide command line, split here by the standard rules and turned
// into UTF-8, so that Unicode paths survive. Text for a console goes out as UTF-16.
#include <windows.h>

#include <string>
#include <vector>

#include "app.h"
#include "common/command_line.h"
#include "common/utf16.h"
#include "ppf/file.h"

namespace {

// Ctrl-C, Ctrl-Break, a closed console, a logoff or shutdown: the unfinished patch goes, then
// the system's own handling ends the program. (The open file is marked for removal anyway;
// this covers the moment between its closing and its move into place.)
BOOL WINAPI OnConsoleEvent(DWORD) {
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
