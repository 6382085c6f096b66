// drovane.exe: the window, the Win32 system layer and the form that ties them together.
#include "drovane/form_events.h"
#include "drovane/layout.h"
#include "drovane/win32/utf.h"
#include "drovane/win32/win32_system.h"
#include "win32_api.h"
#include "win32_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  drovane::win32::Win32System system;
  drovane::win32::Win32Window window(instance);
  drovane::FormEvents events(window, system);
  try {
    window.Create(events);
  } catch (const std::exception& failure) {
    MessageBoxW(nullptr, drovane::win32::Widen(failure.what()).c_str(),
                drovane::win32::Widen(drovane::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
  return window.Run(show_command);
}
