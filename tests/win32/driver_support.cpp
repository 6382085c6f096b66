/*
 * Starts a Windows program and operates it from outside, as a user would, by finding its windows
 * through the process id and sending them messages. The Program constructor launches the process
 * and waits for the main window; the other methods work on the process handle, process id and
 * window it stored, and the destructor ends a process that is still running. Clicks are posted and
 * the windows they open are then polled for, so a modal box in the program cannot block the test.
 * File helpers and repeatable test data stand beside this, and unmet expectations are thrown as
 * Failure.
 */
#include "driver_support.h"

#include "drovane/layout.h"

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Limits each message sent to the program, so that a hung window fails the test instead of
// blocking it.
constexpr UINT kSendTimeoutMs = 10000;
constexpr int kMessageBoxTextId = 0xFFFF;  // the static holding a message box's text
constexpr int kMessageBoxIconId = 0x0440;  // the static holding its icon, when it has one
constexpr int kOpenFileNameCombo = 0x047C;  // cmb13
constexpr int kOpenFileNameEdit = 0x0480;   // edt1

// Carries the criteria into the EnumWindows callback and the result back out. A null class name
// matches any class, and found stays null when nothing fits.
struct Search {
  DWORD pid;
  const wchar_t* class_name;
  const wchar_t* title;  // null: any
  HWND found;
};

// Returning TRUE moves on to the next window and FALSE stops, so the first match wins. Hidden
// windows are passed over, because a program may create a window well before showing it.
BOOL CALLBACK FindOwnWindow(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != search->pid || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  if (search->class_name != nullptr && wcscmp(name, search->class_name) != 0) return TRUE;
  if (search->title != nullptr) {
    wchar_t title[1024] = L"";
    // For a window of another process this reads the stored caption without sending a message, so
    // a busy program cannot hold up the search.
    GetWindowTextW(hwnd, title, 1024);
    if (wcscmp(title, search->title) != 0) return TRUE;
  }
  search->found = hwnd;
  return FALSE;
}

HWND FindTopLevel(DWORD pid, const wchar_t* class_name, const wchar_t* title) {
  Search search{pid, class_name, title, nullptr};
  // The return value is not used: EnumWindows also returns FALSE when the callback stops it on a
  // match. Only found tells the outcome.
  EnumWindows(&FindOwnWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The pixels of `hwnd`'s client area as the screen shows them, row by row.
std::vector<COLORREF> ScreenPixels(HWND hwnd, int width, int height) {
  // Client coordinates start at 0,0; converting that corner gives the offset for reading from the
  // screen's device context. Pixel (x, y) lands at index y * width + x, the same order as in
  // DrawnIcon, so the two results can be compared by index.
  POINT origin = {0, 0};
  ClientToScreen(hwnd, &origin);
  std::vector<COLORREF> pixels;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(screen, origin.x + x, origin.y + y));
  }
  ReleaseDC(nullptr, screen);
  return pixels;
}

// `icon` drawn at `width` x `height` on a plain `background`.
std::vector<COLORREF> DrawnIcon(HICON icon, int width, int height, COLORREF background) {
  std::vector<COLORREF> pixels;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen rather than with dc: a new memory context holds a monochrome
  // bitmap, and one modelled on it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all = {0, 0, width, height};
  FillRect(dc, &all, brush);
  DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  DeleteObject(brush);
  // The bitmap must be out of the context before it is deleted, as GDI does not delete a selected
  // object.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The share of the icon's opaque pixels (those that look the same on black and on white) that
// `shown` has in the same colour.
double Likeness(const std::vector<COLORREF>& shown, LPCWSTR system_icon, int width, int height) {
  // System icons are shared, so this handle must not be destroyed.
  HICON icon = LoadIconW(nullptr, system_icon);
  if (icon == nullptr) return 0;
  const std::vector<COLORREF> on_black = DrawnIcon(icon, width, height, RGB(0, 0, 0));
  const std::vector<COLORREF> on_white = DrawnIcon(icon, width, height, RGB(255, 255, 255));
  std::size_t opaque = 0, same = 0;
  for (std::size_t i = 0; i < shown.size() && i < on_black.size(); ++i) {
    // A pixel that changes with the background is wholly or partly transparent. Its colour on the
    // real box depends on what lies behind it, so it is not counted.
    if (on_black[i] != on_white[i]) continue;
    ++opaque;
    if (shown[i] == on_black[i]) ++same;
  }
  // With 500 opaque pixels of which 480 match, the result is 0.96. An icon without opaque pixels
  // gives 0 and avoids a division by zero.
  return opaque == 0 ? 0 : static_cast<double>(same) / static_cast<double>(opaque);
}

// Tells which system icon the message box's icon static shows. The box is raised above every
// other window first, so that what the screen shows is the box; a box of another program
// raised at the same time would spoil it, so only cases that run alone ask for this.
std::string IconOf(HWND box, HWND icon) {
  RECT client = {};
  GetClientRect(icon, &client);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) return {};
  SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Forces the box and its children to repaint at once; the pause after it gives the screen time
  // to show the result before the pixels are read.
  RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  const std::vector<COLORREF> shown = ScreenPixels(icon, width, height);
  SetWindowPos(box, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const std::pair<const char*, LPCWSTR> kinds[] = {
      {"information", IDI_INFORMATION},
      {"exclamation", IDI_EXCLAMATION},
      {"error", IDI_ERROR},
      {"question", IDI_QUESTION},
  };
  std::string best;
  double best_likeness = 0.9;  // nearly every opaque pixel, or it is none of them
  for (const auto& [name, id] : kinds) {
    const double likeness = Likeness(shown, id, width, height);
    // Strictly greater, so an equal later candidate does not replace an earlier one. With 0.93 for
    // information and 0.97 for exclamation the answer is exclamation; when none exceeds 0.9 it
    // stays empty.
    if (likeness > best_likeness) {
      best = name;
      best_likeness = likeness;
    }
  }
  return best;
}

// Sends the messages itself because GetWindowTextW cannot read the text of a control in another
// process. The length comes first, to size the buffer.
std::wstring SentText(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &length)) {
    throw Failure("the window did not answer WM_GETTEXTLENGTH");
  }
  // One extra character for the terminating null: "OK" has length 2, needs a buffer of 3 and is
  // cut back to the 2 characters reported as copied.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &got)) {
    throw Failure("the window did not answer WM_GETTEXT");
  }
  text.resize(got);
  return text;
}

}  // namespace

// Throws instead of returning a result, so the code after a call can rely on the condition.
void Expect(bool condition, const std::string& what) {
  if (!condition) throw Failure(what);
}

std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = Wide(path);
  // Under Wine, drive Z: is by default the Unix root, so "/tmp/a.map" becomes "Z:\tmp\a.map". A
  // path that starts with a drive letter only has its slashes turned.
  if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // A folder such as "C:\" already ends in a separator and must not get a second one.
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Clears all attributes but the directory bit, because Windows refuses to delete a read-only
  // file.
  SetFileAttributesW(path.c_str(), attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // The contents go first, since RemoveDirectoryW takes only an empty folder. List has closed
    // its search handle by then, so it does not keep the folder in use.
    for (const std::wstring& name : List(path)) RemoveTree(Join(path, name));
    Expect(RemoveDirectoryW(path.c_str()) != 0, "cannot remove folder " + Utf8(path));
  } else {
    Expect(DeleteFileW(path.c_str()) != 0, "cannot remove " + Utf8(path));
  }
}

void MakeFolder(const std::wstring& path) {
  if (Exists(path)) return;
  const std::size_t slash = path.find_last_of(L'\\');
  // Parents are made first. For "C:\a\b" the last backslash is at 4, so "C:\a" is made; there it
  // is at 2, which stops the recursion before the bare drive.
  if (slash != std::wstring::npos && slash > 2) MakeFolder(path.substr(0, slash));
  Expect(CreateDirectoryW(path.c_str(), nullptr) != 0, "cannot create folder " + Utf8(path));
}

std::vector<std::uint8_t> ReadAll(const std::wstring& path) {
  // Sharing for reading and writing lets the file be read while the program still has it open for
  // writing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  Expect(h != INVALID_HANDLE_VALUE, "cannot open " + Utf8(path));
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  // An empty file skips the read, and got stays 0, which equals the size. The handle is closed
  // before Expect can throw.
  const BOOL ok = bytes.empty() ||
                  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(h);
  Expect(ok && got == bytes.size(), "cannot read " + Utf8(path));
  return bytes;
}

void WriteAll(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  // No sharing is allowed, so this fails while another handle has the file open for reading or
  // writing. An existing file is emptied first.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  Expect(h != INVALID_HANDLE_VALUE, "cannot create " + Utf8(path));
  DWORD put = 0;
  const BOOL ok = bytes.empty() ||
                  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  Expect(ok && put == bytes.size(), "cannot write " + Utf8(path));
}

void CopyTo(const std::wstring& from, const std::wstring& to) {
  // FALSE lets the copy replace an existing target.
  Expect(CopyFileW(from.c_str(), to.c_str(), FALSE) != 0,
         "cannot copy " + Utf8(from) + " to " + Utf8(to));
}

std::set<std::wstring> List(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(Join(folder, L"*").c_str(), &entry);
  // A folder that is missing gives the same empty set as one without entries. The set is sorted,
  // so comparisons do not depend on the order of the file system.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

std::wstring ShortPath(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  Expect(needed != 0, "no short path for " + Utf8(path));
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
  // The first call counts the terminating null and the second does not, so the buffer is cut to
  // the second length. The path must exist, or the first call returns 0.
  buffer.resize(length);
  return buffer;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The added 1 starts seed 0 from 1, as xorshift would stay at zero forever. The bytes depend
  // only on this 32-bit arithmetic, so a seed repeats them.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> Modify(const std::vector<std::uint8_t>& original, std::size_t size,
                                 std::uint32_t seed) {
  std::vector<std::uint8_t> modified = original;
  // Changing the seed gives a different stream from RandomBytes(size, seed), so an original made
  // with the same seed does not match the noise.
  const std::vector<std::uint8_t> noise = RandomBytes(size, seed ^ 0x5eed);
  modified.resize(size);
  // Fills only what was added: growing 40000 bytes to 50000 takes bytes 40000 to 49999 from the
  // noise. A smaller size has already cut the end off.
  for (std::size_t i = original.size(); i < size; ++i) modified[i] = noise[i];
  // Edits of every shape: single bytes, short runs, a run longer than one record, near the
  // start, in the validation block's range and near the end.
  const std::size_t edits[][2] = {{0, 1}, {17, 3}, {37700, 40}, {size / 2, 600},
                                  {size - 5, 5}, {size / 3, 1}, {size / 3 + 4, 1}};
  // For a size of 60000 the relative edits fall at 30000 to 30599, 59995 to 59999, 20000 and
  // 20004; the last two leave three bytes untouched between them. Parts beyond the end are
  // skipped.
  for (const auto& edit : edits) {
    for (std::size_t i = edit[0]; i < edit[0] + edit[1] && i < size; ++i) {
      // The XOR makes an edit differ from the plain noise, so it also shows in an added tail. It
      // does not look at the old byte, so the new value can by chance equal the original.
      modified[i] = static_cast<std::uint8_t>(noise[i] ^ 0xA5);
    }
  }
  return modified;
}

// --- Program -------------------------------------------------------------------------------

Program::Program(const std::wstring& exe, const std::wstring& folder) {
  // The quotes keep a path with spaces together as one argument. CreateProcessW may write to the
  // command line, so it gets a modifiable string.
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  LARGE_INTEGER t0, t1, frequency;
  QueryPerformanceCounter(&t0);
  Expect(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info) != 0,
         "cannot start " + Utf8(exe));
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  const std::wstring caption = Wide("Drovane For Bigger Maps - Brain Child Of Orrintal");
  // The result is checked only after the clock has been read. The lambda stores the handle in
  // window_, which is still null if 30 seconds pass without the caption.
  WaitUntil([&] { return (window_ = FindTopLevel(pid_, nullptr, caption.c_str())) != nullptr; },
            30000);
  QueryPerformanceCounter(&t1);
  QueryPerformanceFrequency(&frequency);
  // Ticks become milliseconds: 2,500,000 ticks at 10,000,000 per second are 250 ms. The time
  // includes the wait between two polls.
  startup_ms_ = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
                static_cast<double>(frequency.QuadPart);
  Expect(window_ != nullptr, "the main window did not appear");
}

Program::~Program() {
  if (process_ == nullptr) return;
  if (Running()) {
    TerminateProcess(process_, 99);
    // TerminateProcess returns before the process is gone; waiting gives it time to release its
    // files before a test removes the folder.
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

std::vector<HWND> Program::Controls() const {
  std::vector<HWND> controls;
  // Walks the direct children in Z order, which the lookup by layout entry relies on.
  for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    controls.push_back(child);
  }
  return controls;
}

HWND Program::Control(std::size_t index) const {
  const std::vector<HWND> controls = Controls();
  Expect(index < controls.size(), "the window has too few controls");
  return controls[index];
}

HWND Program::Control(drovane::Control control) const {
  for (std::size_t i = 0; i < drovane::kControls.size(); ++i) {
    // The position in kControls serves as the index among the child windows, so the program must
    // keep its controls in the order of that table.
    if (drovane::kControls[i].control == control) return Control(i);
  }
  throw std::logic_error("no such control in the layout");
}

std::wstring Program::Text(HWND hwnd) const { return SentText(hwnd); }

void Program::SetText(HWND hwnd, const std::wstring& text) const {
  DWORD_PTR result = 0;
  Expect(SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG, kSendTimeoutMs, &result) != 0,
         "the window did not answer WM_SETTEXT");
}

void Program::Click(HWND button) const {
  // Posted, not sent: a click that opens a modal box would not return from a send until the box
  // was closed, and this test is what has to close it.
  Expect(PostMessageW(button, BM_CLICK, 0, 0) != 0, "cannot post BM_CLICK");
}

HWND Program::FindMessageBox() const {
  HWND box = FindTopLevel(pid_, L"#32770", nullptr);
  // Message boxes and the Open dialog share a window class; the text static is what marks a
  // message box.
  if (box != nullptr && GetDlgItem(box, kMessageBoxTextId) == nullptr) return nullptr;
  return box;
}

MessageBoxSeen Program::ConfirmMessageBox(DWORD timeout_ms, bool read_icon) const {
  HWND box = nullptr;
  Expect(WaitUntil([&] { return (box = FindMessageBox()) != nullptr; }, timeout_ms),
         "no message box appeared");
  MessageBoxSeen seen;
  // Everything is read before OK is clicked, because the box and its controls vanish with the
  // click.
  seen.title = SentText(box);
  seen.text = SentText(GetDlgItem(box, kMessageBoxTextId));
  // The icon static is there in every box; it holds an icon only when the box has one.
  HWND icon = GetDlgItem(box, kMessageBoxIconId);
  DWORD_PTR icon_handle = 0;
  if (icon != nullptr && IsWindowVisible(icon)) {
    SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &icon_handle);
  }
  seen.has_icon = icon_handle != 0;
  // A handle shows only that there is an icon; which one is found by comparing pixels, and only on
  // request because it raises the box on screen.
  if (seen.has_icon && read_icon) seen.icon = IconOf(box, icon);
  HWND ok = GetDlgItem(box, IDOK);
  Expect(ok != nullptr, "the message box has no OK button");
  Click(ok);
  // The box may be destroyed or merely hidden, and either counts as closed.
  Expect(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 10000),
         "the message box did not close");
  return seen;
}

HWND Program::WaitForOpenDialog(DWORD timeout_ms) const {
  HWND dialog = nullptr;
  Expect(WaitUntil(
             [&] {
               dialog = FindTopLevel(pid_, L"#32770", nullptr);
               // The dialog window can be visible before its controls exist, so the wait goes on
               // until a file name box is there, in either of its two forms.
               return dialog != nullptr && (GetDlgItem(dialog, kOpenFileNameCombo) != nullptr ||
                                            GetDlgItem(dialog, kOpenFileNameEdit) != nullptr);
             },
             timeout_ms),
         "the Open dialog did not appear");
  return dialog;
}

void Program::AnswerOpenDialog(HWND dialog, const std::wstring& name) const {
  // An empty name means cancel, so an empty entry cannot be typed. A name the dialog refuses
  // leaves it open and fails the wait below.
  if (name.empty()) {
    Click(GetDlgItem(dialog, IDCANCEL));
  } else {
    HWND box = GetDlgItem(dialog, kOpenFileNameCombo);
    if (box == nullptr) box = GetDlgItem(dialog, kOpenFileNameEdit);
    SetText(box, name);
    Click(GetDlgItem(dialog, IDOK));
  }
  Expect(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000),
         "the Open dialog did not close");
}

bool Program::WaitForExit(DWORD timeout_ms) const {
  return WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
}

// A zero timeout only asks for the state: WAIT_TIMEOUT means the process has not ended.
bool Program::Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

}  // namespace e2e
