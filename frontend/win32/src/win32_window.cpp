#include "win32_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "drovane/win32/utf.h"
#include "drovane/win32/win32_system.h"
#include "resource_ids.h"

namespace drovane::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"DrovaneForm1";
constexpr int kFirstControlId = 100;
constexpr UINT_PTR kPathBoxSubclass = 1;
// Long paths: the Open dialog may hand back names far beyond MAX_PATH.
constexpr DWORD kOpenBufferChars = 32768;
// DoEvents handles what is queued now; a guard in case something keeps re-posting itself.
constexpr int kMaxEventsPerPass = 10000;

constexpr Timer kTimers[] = {Timer::CheckIt, Timer::DeletFiles};

// Window timer ids: 0 is no valid id, so they start at 1.
UINT_PTR TimerId(Timer timer) { return static_cast<UINT_PTR>(timer) + 1; }

const ControlSpec* SpecForId(int id) {
  const int index = id - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(kControls.size())) return nullptr;
  return &kControls[static_cast<std::size_t>(index)];
}

std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  return Narrow(text.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

HFONT CreateDialogFont() {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) return font;
  }
  return nullptr;
}

}  // namespace

Win32Window::Win32Window(HINSTANCE instance) : instance_(instance) {}

Win32Window::~Win32Window() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
  if (icon_ != nullptr) DestroyIcon(icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

int Win32Window::Scale(int twips) const { return MulDiv(twips, dpi_, 1440); }

void Win32Window::Create(FormEvents& events) {
  events_ = &events;
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);

  if (HDC screen = GetDC(nullptr)) {
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  if (dpi_ <= 0) dpi_ = 96;

  icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_DROVANE), IMAGE_ICON,
                                        32, 32, LR_DEFAULTCOLOR));
  small_icon_ = static_cast<HICON>(
      LoadImageW(instance_, MAKEINTRESOURCEW(IDI_DROVANE), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Win32Window::WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = icon_;
  window_class.hIconSm = small_icon_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) {
    throw PlatformError("Cannot register the window class: " + ErrorText(GetLastError()));
  }

  // A fixed tool window: caption and close box, no sizing border, no minimize or maximize.
  // WS_EX_APPWINDOW gives it a taskbar button all the same, which a tool window lacks.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD ex_style = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  RECT frame = {0, 0, Scale(kClientWidthTwips), Scale(kClientHeightTwips)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, Widen(kFormCaption).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                          frame.bottom - frame.top, nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) {
    throw PlatformError("Cannot create the window: " + ErrorText(GetLastError()));
  }
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));

  font_ = CreateDialogFont();
  HGDIOBJ font = font_ != nullptr ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT);

  // Created in tab order, which is also the order Tab moves the focus in.
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const ControlSpec& spec = kControls[i];
    const wchar_t* window_class_name = L"STATIC";
    DWORD control_style = WS_CHILD | WS_VISIBLE;
    DWORD control_ex_style = 0;
    switch (spec.kind) {
      case ControlKind::TextBox:
        window_class_name = L"EDIT";
        control_style |= WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
        control_ex_style = WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES;
        break;
      case ControlKind::Button:
        window_class_name = L"BUTTON";
        control_style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlKind::Label:
        // A label takes no focus, so Tab passes it by.
        control_style |= SS_LEFT | SS_NOPREFIX;
        break;
    }
    HWND control = CreateWindowExW(
        control_ex_style, window_class_name, Widen(spec.text).c_str(), control_style,
        Scale(spec.left), Scale(spec.top), Scale(spec.width), Scale(spec.height), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(i))),
        instance_, nullptr);
    if (control == nullptr) {
      throw PlatformError(std::string("Cannot create control ") + spec.name + ": " +
                          ErrorText(GetLastError()));
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (spec.kind == ControlKind::TextBox) {
      SetWindowSubclass(control, &Win32Window::PathBoxProc, kPathBoxSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
      DragAcceptFiles(control, TRUE);
    }
    controls_[static_cast<std::size_t>(spec.control)] = control;
  }
}

int Win32Window::Run(int show_command) {
  events_->Load();
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  SetFocus(ControlHandle(kControls.front().control));
  MSG message = {};  // wParam is 0 should the very first GetMessageW fail
  while (GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
  return static_cast<int>(message.wParam);
}

void Win32Window::Dispatch(MSG& message) {
  // The dialog manager gives the plain window Tab, Shift+Tab and the button keys.
  if (hwnd_ != nullptr && IsDialogMessageW(hwnd_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

HWND Win32Window::ControlHandle(Control control) const {
  HWND hwnd = controls_[static_cast<std::size_t>(control)];
  if (hwnd == nullptr) throw PlatformError("The window's controls do not exist yet");
  return hwnd;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (lparam != 0) OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_TIMER:
      OnTimer(wparam);
      return 0;
    case WM_CLOSE:
      events_->Close();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        focus_ = GetFocus();
      } else if (focus_ != nullptr && IsWindow(focus_)) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::OnCommand(int id, int notification) {
  if (notification != BN_CLICKED) return;
  const ControlSpec* spec = SpecForId(id);
  if (spec != nullptr) events_->Click(spec->control);
}

void Win32Window::OnTimer(UINT_PTR id) {
  for (Timer timer : kTimers) {
    if (TimerId(timer) == id) {
      events_->Tick(timer);
      return;
    }
  }
}

LRESULT CALLBACK Win32Window::PathBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR, DWORD_PTR self_data) {
  if (message == WM_DROPFILES) {
    auto* self = reinterpret_cast<Win32Window*>(self_data);
    for (const ControlSpec& spec : kControls) {
      if (self->controls_[static_cast<std::size_t>(spec.control)] == hwnd) {
        self->OnDrop(spec.control, reinterpret_cast<HDROP>(wparam));
        return 0;
      }
    }
    DragFinish(reinterpret_cast<HDROP>(wparam));
    return 0;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &Win32Window::PathBoxProc, kPathBoxSubclass);
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

void Win32Window::OnDrop(Control box, HDROP drop) {
  // Of several files dropped at once the first one counts, as a box holds one path.
  std::string path;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0) {
    std::wstring name(length + 1, L'\0');
    const UINT got = DragQueryFileW(drop, 0, name.data(), length + 1);
    path = Narrow(name.data(), got);
  }
  DragFinish(drop);
  // A message box or the Open dialog of ours locks the window against clicks and keys, but a
  // drop still reaches the box; the event path refuses it then, and the window comes to the
  // front only for a drop that counts.
  if (path.empty() || !events_->AcceptsDrop(box)) return;
  SetForegroundWindow(hwnd_);
  events_->Drop(box, path);
}

std::string Win32Window::Caption() { return WindowText(hwnd_); }

void Win32Window::SetCaption(const std::string& caption) {
  SetWindowTextW(hwnd_, Widen(caption).c_str());
}

std::string Win32Window::Text(Control control) { return WindowText(ControlHandle(control)); }

void Win32Window::SetText(Control control, const std::string& text) {
  SetWindowTextW(ControlHandle(control), Widen(text).c_str());
}

bool Win32Window::Enabled(Control control) { return IsWindowEnabled(ControlHandle(control)) != 0; }

void Win32Window::SetEnabled(Control control, bool enabled) {
  HWND hwnd = ControlHandle(control);
  // A control that loses the focus by being locked gets it back when it is unlocked, as long
  // as the focus has gone nowhere else meanwhile: a keyboard user keeps their place in the
  // window across a job.
  if (!enabled && GetFocus() == hwnd) locked_focus_ = hwnd;
  EnableWindow(hwnd, enabled ? TRUE : FALSE);
  if (enabled && hwnd == locked_focus_) {
    locked_focus_ = nullptr;
    HWND focus = GetFocus();
    if ((focus == nullptr || focus == hwnd_) && GetActiveWindow() == hwnd_) SetFocus(hwnd);
  }
}

void Win32Window::SetTimerEnabled(Timer timer, bool enabled) {
  bool& on = timers_[static_cast<std::size_t>(timer)];
  if (enabled == on) return;
  if (enabled) {
    if (SetTimer(hwnd_, TimerId(timer), kTimerIntervalMs, nullptr) == 0) {
      throw PlatformError("Cannot start a timer: " + ErrorText(GetLastError()));
    }
  } else {
    KillTimer(hwnd_, TimerId(timer));
  }
  on = enabled;
}

bool Win32Window::TimerEnabled(Timer timer) { return timers_[static_cast<std::size_t>(timer)]; }

void Win32Window::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
  const std::wstring wide_title = Widen(title.empty() ? std::string(kAppTitle) : title);
  UINT type = MB_OK;
  if (icon == MessageIcon::Exclamation) type |= MB_ICONEXCLAMATION;
  if (icon == MessageIcon::Information) type |= MB_ICONINFORMATION;
  MessageBoxW(hwnd_, Widen(text).c_str(), wide_title.c_str(), type);
}

std::string Win32Window::ShowOpen(const std::string& filter_name, const std::string& pattern) {
  // One filter entry: its shown name and its pattern, each ended by a null, then one more.
  std::wstring filter = Widen(filter_name);
  filter.push_back(L'\0');
  filter += Widen(pattern);
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  std::vector<wchar_t> file(kOpenBufferChars, L'\0');

  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = kOpenBufferChars;
  // No must-exist check: the handler tests the chosen name itself.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  const BOOL chosen = GetOpenFileNameW(&dialog);
  if (!chosen) return {};
  return Narrow(file.data(), wcsnlen(file.data(), file.size()));
}

void Win32Window::DoEvents() {
  MSG message;
  for (int i = 0; i < kMaxEventsPerPass && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    Dispatch(message);
  }
}

void Win32Window::End() {
  ExitProcess(0);
}

}  // namespace drovane::win32
