// End-to-end cases for drovane.exe. The driver starts the program, finds its window and works it
// only through window messages, as a user's typing and clicks would; then it checks on disk that
// the patch is right, that the temporary files are gone and that nothing else was written.
//
//   drovane_e2e CASE DROVANE_EXE PPFMAKE_EXE CASES_FOLDER [XDND_DROP]
//
// Each case works in CASES_FOLDER\CASE, which it empties first; drovane.exe is copied there so
// that its temporary patch creator lands there too.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "driver_support.h"
#include "drovane/layout.h"
#include "ppf/apply.h"

using namespace e2e;

namespace {

// Both captions come from the constants of the shared layout. kBusyCaption is built from kCaption,
// so it has to stay below it: namespace-scope objects of one source file are initialized from top
// to bottom.
const std::wstring kCaption = Wide(drovane::kFormCaption);
const std::wstring kBusyCaption = kCaption + Wide(drovane::kBusySuffix);
using drovane::Control;

// Reads the box anew on each call, so it can stand inside a WaitUntil condition and see text that
// arrives later.
std::wstring TextOf(const Program& p, Control control) { return p.Text(p.Control(control)); }

// Filled once by wmain and passed to the cases as const. The paths have been through WindowsPath;
// xdnd_drop stays empty when the optional last argument is absent, and DropFile fails the case
// then.
struct Env {
  std::wstring drovane;   // the built program
  std::wstring ppfmake;   // the built patch creator, as embedded
  std::wstring root;      // this case's folder
  std::wstring xdnd_drop; // the X drag-and-drop source, a program of the build machine
};

// A folder holding its own copy of drovane.exe.
struct AppFolder {
  // Doubles as the program's current folder: the cases pass it to Program as the second argument.
  std::wstring path;
  std::wstring exe;
  // Where the running program puts its patch creator. RunJob polls this path to tell whether the
  // clean-up has happened.
  std::wstring tool() const { return Join(path, L"_temp.exe"); }
};

// Copies the program before it returns, so a List of the folder taken afterwards already counts
// drovane.exe among the names that are meant to be there.
AppFolder MakeAppFolder(const Env& env, const std::wstring& name) {
  AppFolder app;
  app.path = Join(env.root, name);
  MakeFolder(app.path);
  app.exe = Join(app.path, L"drovane.exe");
  CopyTo(env.drovane, app.exe);
  return app;
}

// Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// returned. With one, "Z:\a\b.map" gives "b.map".
std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// Each name is quoted and led by a space, so the result can be appended straight after a word such
// as "holds".
std::string Describe(const std::set<std::wstring>& names) {
  std::string out;
  for (const auto& n : names) out += " \"" + Utf8(n) + "\"";
  return out.empty() ? " (none)" : out;
}

// Compares the complete sets of names, so a leftover file fails as surely as a missing one.
// Contents are not looked at; ExpectPatchRight and the comparisons with the generated bytes cover
// those.
void ExpectFolder(const std::wstring& folder, const std::set<std::wstring>& expected,
                  const std::string& when) {
  const std::set<std::wstring> actual = List(folder);
  Expect(actual == expected, when + ": the folder holds" + Describe(actual) + ", expected" +
                                 Describe(expected));
}

// Checks the text boxes and buttons against `enabled`, then the label separately: it has to stay
// enabled in both states, since locking the window for a job covers the inputs alone.
void ExpectInputsEnabled(const Program& p, bool enabled, const std::string& when) {
  for (const drovane::ControlSpec& spec : drovane::kControls) {
    if (spec.kind == drovane::ControlKind::Label) continue;
    // The message names the state that was found, not the one wanted: when `enabled` is true, a
    // mismatch means that the control is locked.
    Expect((IsWindowEnabled(p.Control(spec.control)) != 0) == enabled,
           when + ": " + spec.name + (enabled ? " is locked" : " is not locked"));
  }
  Expect(IsWindowEnabled(p.Control(Control::Label1)) != 0, when + ": the label is disabled");
}

// With for_ms at 0 this is a single look, because WaitUntil tests its condition before the
// deadline. With a longer time a passing call takes that whole time, as the absence of a box can
// only be shown by waiting.
void ExpectNoMessageBox(const Program& p, DWORD for_ms, const std::string& when) {
  const bool appeared = WaitUntil([&] { return p.FindMessageBox() != nullptr; }, for_ms);
  if (appeared) {
    // The box is read through ConfirmMessageBox so that its words end up in the failure report,
    // which usually tells more than the fact that a box appeared.
    const MessageBoxSeen box = p.ConfirmMessageBox();
    throw Failure(when + ": unexpected message box \"" + Utf8(box.title) + "\": " +
                  Utf8(box.text));
  }
}

// The patch beside the modified file, named after its short path.
std::wstring PatchPathFor(const std::wstring& modified) { return ShortPath(modified) + L".ppf"; }

// Applies `patch` to the original cut or extended to the modified file's length (what the patch
// is made from) and compares the result with the modified file, byte for byte.
void ExpectPatchRight(const Env& env, const std::wstring& patch, const std::wstring& original,
                      const std::wstring& modified) {
  // Tested ahead of the read so that a job that made nothing is reported as a missing patch, not
  // as a file error.
  Expect(Exists(patch), "no patch at " + Utf8(patch));
  const std::vector<std::uint8_t> header = ReadAll(patch);
  // The length test has to come first: building the five-character string from begin() + 5 is
  // valid only if the bytes are there.
  Expect(header.size() >= 60 && std::string(header.begin(), header.begin() + 5) == "PPF30",
         "the patch is no PPF 3.0 file");
  const std::vector<std::uint8_t> want = ReadAll(modified);
  std::vector<std::uint8_t> image = ReadAll(original);
  // Brings the original to the modified file's length. From 70000 to 90123 bytes it gains 20123
  // zeros; from 90123 to 70000 it loses its last 20123 bytes. A patch carries changes, not a new
  // length, so without this step the sizes could not match.
  image.resize(want.size(), 0);
  // The scratch folder lies in the case's root, beside the program's folder and not in it, so it
  // cannot upset an ExpectFolder check there.
  const std::wstring verify = Join(env.root, L"verify");
  MakeFolder(verify);
  const std::wstring image_path = Join(verify, L"image.bin");
  WriteAll(image_path, image);
  // Applied by the project's own PPF code to the scratch image, so neither input file is written
  // to.
  const ppf::Status status = ppf::ApplyPatch(Utf8(patch), Utf8(image_path), ppf::Direction::kApply);
  Expect(status.ok(), "applying the patch failed: " + status.ToString());
  const std::vector<std::uint8_t> got = ReadAll(image_path);
  // Lengths are compared before contents to give a failure that states both numbers; the vector
  // comparison below would fail too, but say less.
  Expect(got.size() == want.size(), "the patched image has " + std::to_string(got.size()) +
                                        " bytes, the modified file " + std::to_string(want.size()));
  Expect(got == want, "the patched image differs from the modified file");
  // Reached only when everything matched. After a failure the exception skips this line and the
  // image stays on disk for a look, until the next run of the case empties its folder.
  RemoveTree(verify);
}

// Takes the size from the directory data without opening the file, so sharing modes of a program
// that has it open do not matter. The two 32-bit halves are joined, with the high one widened
// before the shift.
std::uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  Expect(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0,
         "cannot take the size of " + Utf8(path));
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A byte count with its digits in groups of three, as the window writes it.
std::wstring Grouped(std::uint64_t n) {
  // Commas go in from the right, so the positions still to be visited do not shift. For 1234567,
  // `at` is 7 and a comma goes in at 4, then `at` is 4 and one goes in at 1, giving "1,234,567";
  // at 1 the loop stops. Numbers of up to three digits come back unchanged.
  std::wstring digits = std::to_wstring(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, L",");
  return digits;
}

// Puts the two paths into the boxes (when given), presses Make and follows the job through the
// caption and the controls' states to its end and the clean-up.
void RunJob(const Program& p, const AppFolder& app, const std::wstring* original,
            const std::wstring* modified, const std::wstring& from_path, bool read_icon = false) {
  // A null pointer leaves the box as it is. That lets a second job reuse the first one's original,
  // and lets names from the Open dialog or a drop be used without typing over them.
  if (original != nullptr) p.SetText(p.Control(Control::fromtxt), *original);
  if (modified != nullptr) p.SetText(p.Control(Control::totxt), *modified);
  const std::wstring from = TextOf(p, Control::fromtxt);
  // Checks the box itself, whichever way it was filled, because the working copy's path and the
  // original's size are derived from this text further down.
  Expect(from == from_path, "the original box holds \"" + Utf8(from) + "\"");
  p.Click(p.Control(Control::Make));
  // The busy caption has to be seen before the wait for the end begins. Otherwise the idle caption
  // from before the click would pass for a finished job.
  Expect(WaitUntil([&] { return p.Caption() == kBusyCaption; }, 10000),
         "the caption never showed the busy suffix: \"" + Utf8(p.Caption()) + "\"");
  ExpectInputsEnabled(p, false, "during the job");
  // Three things stop the wait: the idle caption, a message box, or the end of the process. The
  // last two keep a failed job from using up the whole minute; which one it was is sorted out
  // below.
  bool done = WaitUntil(
      [&] { return p.Caption() == kCaption || p.FindMessageBox() != nullptr || !p.Running(); },
      60000);
  Expect(done, "the job did not end within a minute");
  Expect(p.Running(), "the program ended during the job");
  // A job ends silently, unless its modified file is the shorter one: a patch cannot shorten
  // a file, and a notice says what the patch does to the original instead.
  const std::uint64_t original_size = SizeOf(from);
  // Taken from the box and not from `modified`, which may be null.
  const std::uint64_t modified_size = SizeOf(TextOf(p, Control::totxt));
  const std::wstring work_copy = from + L".tmp";
  // Strictly shorter: files of equal length must end without a notice, and one would be caught by
  // ExpectNoMessageBox below.
  if (modified_size < original_size) {
    // The job's files do not wait for the notice to be closed.
    Expect(WaitUntil([&] { return p.FindMessageBox() != nullptr; }, 10000), "no notice came up");
    // A single look without polling, made while the box is still open: this proves that both files
    // went before the notice came up, not after it was closed.
    Expect(!Exists(work_copy) && !Exists(app.tool()),
           "the working copy or _temp.exe is still there while the notice is up");
    const MessageBoxSeen notice = p.ConfirmMessageBox(10000, read_icon);
    // The kind of icon is tested only with read_icon. Without it ConfirmMessageBox leaves the name
    // empty, and has_icon is all that can be checked.
    Expect(notice.title == L"Drovane" && notice.has_icon &&
               (!read_icon || notice.icon == "information"),
           "the notice is \"" + Utf8(notice.title) + "\" with the icon \"" + notice.icon + "\"");
    // For an original of 90123 bytes and a modified file of 70000 the notice has to contain
    // "90,123 bytes", "70,000 bytes" and "20,123 bytes", the last being the difference. The
    // subtraction cannot wrap, as this branch requires the original to be the larger.
    const std::wstring lengths[] = {Grouped(original_size), Grouped(modified_size),
                                    Grouped(original_size - modified_size)};
    for (const std::wstring& length : lengths) {
      Expect(notice.text.find(length + L" bytes") != std::wstring::npos,
             "the notice gives no length " + Utf8(length) + ": " + Utf8(notice.text));
    }
    Expect(notice.text.find(L"cannot shorten a file") != std::wstring::npos,
           "the notice does not say why: " + Utf8(notice.text));
  }
  // An expected notice has been closed by now, so a box found here is a second one, or one for a
  // job that should have ended silently.
  ExpectNoMessageBox(p, 0, "at the end of the job");
  Expect(p.Caption() == kCaption, "the caption after the job is \"" + Utf8(p.Caption()) + "\"");
  ExpectInputsEnabled(p, true, "after the job");
  // Polled, since the clean-up may trail the caption's return to idle. Waiting here also means
  // that a caller can list the folder right after RunJob without catching a temporary file.
  Expect(WaitUntil([&] { return !Exists(work_copy) && !Exists(app.tool()); }, 10000),
         "the working copy or _temp.exe is still there after the clean-up");
}

// One job between two generated files in `folder_name`, checked on disk.
void SizedJob(const Env& env, const std::wstring& folder_name, const std::wstring& original_name,
              const std::wstring& modified_name, std::size_t original_size,
              std::size_t modified_size, std::uint32_t seed, bool read_icon = false) {
  const AppFolder app = MakeAppFolder(env, folder_name);
  const std::wstring original = Join(app.path, original_name);
  const std::wstring modified = Join(app.path, modified_name);
  // The original's bytes are kept in memory for the last check. The modified file is derived from
  // them with the next seed, so the two share most of their content but draw different random
  // numbers.
  const std::vector<std::uint8_t> before = RandomBytes(original_size, seed);
  WriteAll(original, before);
  WriteAll(modified, Modify(before, modified_size, seed + 1));
  // Listed after both inputs are written and before the program starts, so the only difference
  // allowed later is what the job leaves.
  const std::set<std::wstring> at_start = List(app.path);

  Program p(app.exe, app.path);
  RunJob(p, app, &original, &modified, original, read_icon);
  const std::wstring patch = PatchPathFor(modified);
  // Exactly one new name is allowed, that of the patch. It is taken from PatchPathFor, so a patch
  // under another name fails twice over: as an extra file and as a missing one.
  std::set<std::wstring> expected = at_start;
  expected.insert(FileName(patch));
  ExpectFolder(app.path, expected, "after the job");
  ExpectPatchRight(env, patch, original, modified);
  // The job works on a copy beside the original. This comparison would expose a job that extended
  // or cut the user's own file instead.
  Expect(ReadAll(original) == before, "the original file was changed");
}

// The control of the program that has the keyboard focus.
HWND Focus(const Program& p) {
  // GetFocus reports only on the calling thread's own queue, so the focus of another process has
  // to be asked for by thread. The call fails unless cbSize is set, and null is returned then,
  // which matches no control.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(p.window(), nullptr);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// A key pressed and released, as the keyboard driver queues it for the focused window.
void PressKey(HWND focus, WPARAM key) {
  // In lParam, bit 0 is a repeat count of 1 and the scan code sits from bit 16 up. The release
  // adds bits 30 and 31, which say that the key was down before and is now going up.
  const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  // Posted, not sent: a posted key passes through the program's message loop, where Tab is turned
  // into a move of the focus. A sent one would go straight to the control's window procedure and
  // skip that.
  PostMessageW(focus, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageW(focus, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

// --- Cases -------------------------------------------------------------------------------

void CaseLayout(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);
  std::printf("startup: %.0f ms from CreateProcess to the window\n", p.startup_ms());

  Expect(p.Caption() == kCaption, "caption \"" + Utf8(p.Caption()) + "\"");
  const LONG style = GetWindowLongW(p.window(), GWL_STYLE);
  const LONG ex_style = GetWindowLongW(p.window(), GWL_EXSTYLE);
  Expect((ex_style & WS_EX_TOOLWINDOW) != 0, "not a tool window");
  // A tool window gets no taskbar button by default; WS_EX_APPWINDOW beside WS_EX_TOOLWINDOW
  // forces one, so both bits are required.
  Expect((ex_style & WS_EX_APPWINDOW) != 0, "no taskbar button: WS_EX_APPWINDOW is not set");
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. A test for non-zero would accept a
  // plain border, hence the comparison with the full mask.
  Expect((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0, "no caption or close box");
  Expect((style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
         "the window can be resized, minimized or maximized");

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  std::printf("screen: %d DPI\n", dpi);
  // Set by whoever runs the case at a particular scale. It guards against a screen that silently
  // stayed at another DPI, where the size checks below would pass without having tested the
  // intended scale.
  if (const char* want = std::getenv("DROVANE_E2E_DPI")) {
    Expect(dpi == std::atoi(want), "the screen has " + std::to_string(dpi) + " DPI, not " + want);
  }
  // A twip is 1/1440 inch. At 96 DPI 15 twips make one pixel and 1440 make 96; at 120 DPI 100
  // twips are 8.33 and MulDiv rounds to 8. Sizes are converted separately from positions, so the
  // program has to round in the same way to match.
  auto px = [dpi](int twips) { return MulDiv(twips, dpi, 1440); };
  RECT client;
  GetClientRect(p.window(), &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  Expect(client.right == px(drovane::kClientWidthTwips) &&
             client.bottom == px(drovane::kClientHeightTwips),
         "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom));

  const std::vector<HWND> controls = p.Controls();
  // Must hold before the loop, which uses one index for both the window's controls and the layout
  // table.
  Expect(controls.size() == drovane::kControls.size(),
         "the window holds " + std::to_string(controls.size()) + " controls");
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const drovane::ControlSpec& spec = drovane::kControls[i];
    const std::string name = spec.name;
    wchar_t class_name[64] = L"";
    GetClassNameW(controls[i], class_name, 64);
    const wchar_t* want_class = spec.kind == drovane::ControlKind::TextBox ? L"Edit"
                                : spec.kind == drovane::ControlKind::Button ? L"Button"
                                                                            : L"Static";
    // Window class names are not case-sensitive, so the comparison is not either.
    Expect(_wcsicmp(class_name, want_class) == 0, name + " is a " + Utf8(class_name));
    Expect(p.Text(controls[i]) == Wide(spec.text), name + " shows \"" + Utf8(p.Text(controls[i])) + "\"");
    RECT r;
    GetWindowRect(controls[i], &r);
    // GetWindowRect gives screen coordinates while the layout counts from the client area's
    // corner. Passing the rectangle as two points moves both corners by the same offset and leaves
    // width and height alone.
    MapWindowPoints(HWND_DESKTOP, p.window(), reinterpret_cast<POINT*>(&r), 2);
    Expect(r.left == px(spec.left) && r.top == px(spec.top) &&
               r.right - r.left == px(spec.width) && r.bottom - r.top == px(spec.height),
           name + " at " + std::to_string(r.left) + "," + std::to_string(r.top) + " size " +
               std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    Expect(IsWindowEnabled(controls[i]) != 0, name + " is disabled at start");
    const bool tab_stop = (GetWindowLongW(controls[i], GWL_STYLE) & WS_TABSTOP) != 0;
    Expect(tab_stop == (spec.kind != drovane::ControlKind::Label), name + ": wrong tab stop");
  }
  // The dialog manager's order, and Tab pressed in the window really moving the focus along it.
  for (std::size_t i = 0; i < 5; ++i) {
    // Covers the five inputs and closes the circle: after control 4 comes (4 + 1) % 5 = 0, so the
    // label is never a stop.
    Expect(GetNextDlgTabItem(p.window(), controls[i], FALSE) == controls[(i + 1) % 5],
           "Tab order breaks after control " + std::to_string(i));
  }
  SetForegroundWindow(p.window());
  Expect(WaitUntil([&] { return Focus(p) == controls[0]; }, 5000), "fromtxt has no focus at start");
  for (std::size_t i = 1; i <= 5; ++i) {
    // The key goes to whatever holds the focus now, which is why each move is waited for before
    // the next press. The fifth Tab expects 5 % 5 = 0, back at the first box.
    PressKey(Focus(p), VK_TAB);
    Expect(WaitUntil([&] { return Focus(p) == controls[i % 5]; }, 5000),
           "Tab did not move the focus to control " + std::to_string(i % 5));
  }
  // Waits a moment to catch a box that comes up late, not just one that is there at once.
  ExpectNoMessageBox(p, 1500, "after start");
  Expect(p.Caption() == kCaption, "the caption changed while idle");

  // The close box ends the program at once, having written nothing.
  PostMessageW(p.window(), WM_CLOSE, 0, 0);
  Expect(p.WaitForExit(5000), "the program did not end when its window was closed");
  // Runs after the process has ended, so nothing can still be written once the folder is listed.
  ExpectFolder(app.path, at_start, "after start and close");
}

// A job done from the keyboard alone: Tab to the Make button, Space to press it. The button
// has the focus again once the job is over.
void CaseKeyboard(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.map");
  const std::wstring modified = Join(app.path, L"modified.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(50000, 17);
  WriteAll(original, bytes);
  WriteAll(modified, Modify(bytes, 51000, 18));
  Program p(app.exe, app.path);
  SetForegroundWindow(p.window());
  p.SetText(p.Control(Control::fromtxt), original);
  p.SetText(p.Control(Control::totxt), modified);
  // Confirms the starting point: two Tabs lead to Make only if the first box has the focus.
  Expect(WaitUntil([&] { return Focus(p) == p.Control(Control::fromtxt); }, 5000),
         "fromtxt has no focus at start");
  PressKey(Focus(p), VK_TAB);
  // Addressed to totxt directly instead of Focus(p), since the first Tab is merely queued at this
  // point and the focus may not have moved yet.
  PressKey(p.Control(Control::totxt), VK_TAB);
  Expect(WaitUntil([&] { return Focus(p) == p.Control(Control::Make); }, 5000),
         "Tab did not reach Make");
  PressKey(p.Control(Control::Make), VK_SPACE);
  // Seeing the busy caption first matters here as in RunJob: the wait for the idle caption on the
  // next line would otherwise succeed before the job began.
  Expect(WaitUntil([&] { return p.Caption() == kBusyCaption; }, 10000), "Space did not start a job");
  Expect(WaitUntil([&] { return p.Caption() == kCaption; }, 60000), "the job did not end");
  ExpectNoMessageBox(p, 0, "after the job");
  // Make is disabled while the job runs, and a disabled window cannot hold the keyboard, so the
  // focus does not simply stay there: the program has to give it back.
  Expect(WaitUntil([&] { return Focus(p) == p.Control(Control::Make); }, 5000),
         "Make did not get the focus back after the job");
  ExpectPatchRight(env, PatchPathFor(modified), original, modified);
}

void CaseResources(const Env& env) {
  // Mapped as data, so no code of the program runs and its resources can be read whatever its
  // entry point would do.
  HMODULE image = LoadLibraryExW(env.drovane.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  Expect(image != nullptr, "cannot load drovane.exe as data");
  // Returns a copy, so the bytes remain valid after FreeLibrary unmaps the image. A null handle
  // from a failed lookup stops the case before it is used.
  auto bytes = [image](HRSRC r) {
    Expect(r != nullptr, "resource missing");
    const auto* first = static_cast<const std::uint8_t*>(LockResource(LoadResource(image, r)));
    return std::vector<std::uint8_t>(first, first + SizeofResource(image, r));
  };
  // The patch creator, in English (United States), byte for byte.
  const auto tool = bytes(FindResourceExW(image, L"CUSTOM", MAKEINTRESOURCEW(101), 1033));
  Expect(tool == ReadAll(env.ppfmake), "CUSTOM 101 is not the built patch creator");

  // One icon: 32 x 32, 24 bits per pixel.
  const auto group = bytes(FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON));
  // An icon group is a 6-byte header followed by one 14-byte entry for each image, so 20 bytes
  // mean one image. Bytes 4 and 5 hold the count, low byte first.
  Expect(group.size() == 6 + 14 && group[4] == 1 && group[5] == 0, "the icon group is not one image");
  // The single entry starts at byte 6 with width and height; its bit count is 6 bytes further, at
  // 12.
  Expect(group[6] == 32 && group[7] == 32 && group[12] == 24, "the icon is not 32 x 32 x 24");
  // The last two bytes of the entry name the RT_ICON resource that holds the picture, low byte
  // first: 2 and 1 would mean 2 + 256 = 258.
  const int icon_id = group[18] | (group[19] << 8);
  const auto icon = bytes(FindResourceW(image, MAKEINTRESOURCEW(icon_id), RT_ICON));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(icon.data());
  // An icon's bitmap header counts the colour rows and the mask rows together, so a picture 32
  // pixels high says 64.
  Expect(header->biWidth == 32 && header->biHeight == 64 && header->biBitCount == 24,
         "the icon image is not 32 x 32 x 24");

  const auto manifest = bytes(FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST));
  const std::string text(manifest.begin(), manifest.end());
  // The manifest is searched as plain text and not parsed, so these checks depend on the exact
  // spelling of the elements.
  Expect(text.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
             text.find("6.0.0.0") != std::string::npos,
         "the manifest asks for no common controls 6");
  Expect(text.find("dpiAware") != std::string::npos, "the manifest declares no DPI awareness");
  Expect(text.find(">true</longPathAware>") != std::string::npos,
         "the manifest declares no long-path awareness");
  FreeLibrary(image);

  // The patch creator handles the same long paths.
  HMODULE tool_image = LoadLibraryExW(env.ppfmake.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  Expect(tool_image != nullptr, "cannot load ppfmake.exe as data");
  HRSRC tool_manifest_resource = FindResourceW(tool_image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  Expect(tool_manifest_resource != nullptr, "ppfmake.exe has no manifest");
  const auto* tool_manifest = static_cast<const char*>(
      LockResource(LoadResource(tool_image, tool_manifest_resource)));
  // The length is passed explicitly because a resource is not guaranteed to end in a null
  // character.
  const std::string tool_text(tool_manifest, SizeofResource(tool_image, tool_manifest_resource));
  Expect(tool_text.find(">true</longPathAware>") != std::string::npos,
         "ppfmake.exe's manifest declares no long-path awareness");
  FreeLibrary(tool_image);

  // The version block, read as the file properties read it.
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(env.drovane.c_str(), &ignored);
  Expect(size != 0, "drovane.exe has no version block");
  std::vector<std::uint8_t> block(size);
  Expect(GetFileVersionInfoW(env.drovane.c_str(), 0, size, block.data()) != 0, "cannot read the version block");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueW hands back pointers into `block`, for the fixed part here and for the strings
  // below, so the buffer has to outlive every use of them.
  Expect(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) != 0,
         "no fixed version");
  // Each 32-bit half packs two numbers of 16 bits: 0x00010000 is 1 and 0, and 12 is 0 and 12,
  // which together read 1.0.0.12.
  Expect(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 12 &&
             fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 12,
         "the version is not 1.0.0.12");
  // In the key, 0409 is the language English (United States) and 04B0 is code page 1200, Unicode.
  // A block filed under another language would not be found.
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"\\StringFileInfo\\040904B0\\ProductName", L"Drovane"},
      {L"\\StringFileInfo\\040904B0\\FileVersion", L"1.0.0.12"},
      {L"\\StringFileInfo\\040904B0\\ProductVersion", L"1.0.0.12"},
  };
  for (const auto& [key, want] : strings) {
    wchar_t* value = nullptr;
    // The order counts: `value` is read as a string only after the query succeeded and the pointer
    // is not null.
    Expect(VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length) != 0 &&
               value != nullptr && std::wstring(value) == want,
           Utf8(key) + " is not " + Utf8(want));
  }
}

// The modified file is 20123 bytes longer, so the working copy has to grow and the job must end
// without a notice.
void CaseBigger(const Env& env) { SizedJob(env, L"app", L"original.map", L"modified.map", 70000, 90123, 1); }
// The mirror image of CaseBigger. The job ends with the notice, and read_icon makes this the sized
// case that also identifies the icon on the screen.
void CaseSmaller(const Env& env) {
  SizedJob(env, L"app", L"original.map", L"modified.map", 90123, 70000, 2, true);
}
// The boundary between the two cases above: with 80000 bytes on both sides nothing is cut or
// added, and no notice may appear.
void CaseEqual(const Env& env) { SizedJob(env, L"app", L"original.map", L"modified.map", 80000, 80000, 3); }
// Spaces in the folder and in both file names test the quoting wherever a path is passed on, such
// as on the patch creator's command line.
void CaseSpaces(const Env& env) {
  SizedJob(env, L"program folder with spaces", L"my original map.bin", L"my modded map.bin", 50000, 64000, 4);
}
// Accented Latin, Cyrillic, katakana and a check mark are mixed, so a conversion through a
// single-language code page would lose characters. At 45000 bytes against 60000, this job passes
// through the notice as well.
void CaseUnicode(const Env& env) {
  SizedJob(env, L"\u00fcn\u00efc\u00f8d\u00e9 \u0416\u0443\u043a \u2713",
           L"\u00f6r\u00efg\u00efn\u00e4l \u30de\u30c3\u30d7.map", L"m\u00f6d\u00eff\u00efed.map",
           60000, 45000, 5);
}

// A job in a folder more than 260 characters deep. The folder names are valid 8.3 names, so
// that the short paths on the patch creator's command line are as long as the paths.
void CaseDeepFolder(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  std::wstring deep = app.path;
  for (int i = 0; deep.size() <= 300; ++i) {
    const std::wstring number = std::to_wstring(i);
    // Pads to three digits: 7 gives "level007", which is eight characters, the most that a short
    // name has before its dot. The min keeps the unsigned subtraction from wrapping if a number
    // ever had more than three digits.
    const std::wstring zeros(3 - std::min<std::size_t>(3, number.size()), L'0');
    deep = Join(deep, L"level" + zeros + number);
  }
  MakeFolder(deep);
  const std::wstring original = Join(deep, L"original map.map");
  const std::wstring modified = Join(deep, L"modified map.map");
  const std::vector<std::uint8_t> before = RandomBytes(70000, 13);
  WriteAll(original, before);
  WriteAll(modified, Modify(before, 82000, 14));
  // The deep folder is listed and not the program's own, because the patch and the working copy
  // belong beside the input files.
  const std::set<std::wstring> at_start = List(deep);

  // The program itself starts from the short folder, so only the files' paths are long. Its
  // _temp.exe lands there too, where RunJob looks for it.
  Program p(app.exe, app.path);
  RunJob(p, app, &original, &modified, original);
  const std::wstring patch = PatchPathFor(modified);
  // Guards the case itself: if the short path came out under the limit, the job would pass without
  // having tested long paths.
  Expect(patch.size() > 260, "the patch path has only " + std::to_string(patch.size()) +
                                 " characters");
  std::set<std::wstring> expected = at_start;
  expected.insert(FileName(patch));
  ExpectFolder(deep, expected, "after the job");
  ExpectPatchRight(env, patch, original, modified);
  Expect(ReadAll(original) == before, "the original file was changed");
}

void CaseEmptyBoxes(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring file = Join(app.path, L"some.map");
  WriteAll(file, RandomBytes(100, 6));
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);
  // One press of Make: the contents of the two boxes and the message boxes expected in answer, in
  // order.
  struct Row {
    std::wstring from, to;
    std::vector<std::string> messages;
  };
  // With both boxes empty the program complains twice, about the original first and then the
  // modified file; with one empty, once. The order of `messages` is part of the check.
  const Row rows[] = {
      {L"", L"", {"No Original map File", "No Moded map File"}},
      {file, L"", {"No Moded map File"}},
      {L"", file, {"No Original map File"}},
  };
  for (const Row& row : rows) {
    p.SetText(p.Control(Control::fromtxt), row.from);
    p.SetText(p.Control(Control::totxt), row.to);
    p.Click(p.Control(Control::Make));
    // ConfirmMessageBox closes each box, which is what lets the next one come up. One program
    // serves all the rows, so this also shows that a refusal leaves the window usable.
    for (const std::string& message : row.messages) {
      const MessageBoxSeen box = p.ConfirmMessageBox();
      Expect(Utf8(box.text) == message, "box says \"" + Utf8(box.text) + "\", expected " + message);
      Expect(box.title == L"Drovane", "box titled \"" + Utf8(box.title) + "\"");
      Expect(!box.has_icon, "the box shows an icon");
    }
    // Catches a message beyond those listed, such as a second complaint when only one box is
    // empty.
    ExpectNoMessageBox(p, 1000, "after the refusal");
    Expect(p.Caption() == kCaption, "the caption changed");
    ExpectInputsEnabled(p, true, "after the refusal");
    Expect(TextOf(p, Control::fromtxt) == row.from && TextOf(p, Control::totxt) == row.to,
           "the boxes changed");
  }
  // No _temp.exe either: a refused press must not get as far as unpacking the patch creator.
  ExpectFolder(app.path, at_start, "after the refusals");
}

void CaseMissingOriginal(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring missing = Join(app.path, L"no such original.map");
  const std::wstring modified = Join(app.path, L"modified.map");
  WriteAll(modified, RandomBytes(5000, 7));
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);
  p.SetText(p.Control(Control::fromtxt), missing);
  p.SetText(p.Control(Control::totxt), modified);
  p.Click(p.Control(Control::Make));
  // Waits for the box without closing it, because the two checks that follow are about the
  // window's state underneath.
  Expect(WaitUntil([&] { return p.FindMessageBox() != nullptr; }, 10000), "no message box");
  // The box is up while the window is still locked and marked busy.
  Expect(p.Caption() == kBusyCaption, "the caption under the box is \"" + Utf8(p.Caption()) + "\"");
  ExpectInputsEnabled(p, false, "under the Fatal Error box");
  const MessageBoxSeen box = p.ConfirmMessageBox();
  Expect(box.text == L"Fatal Error" && box.title == L"Drovane" && !box.has_icon,
         "box \"" + Utf8(box.title) + "\": " + Utf8(box.text));
  // Closing the box is what ends the program. Only after the process is gone can the folder be
  // listed without a race.
  Expect(p.WaitForExit(5000), "the program did not end after Fatal Error");
  // What was written before the failure stays; nothing else appears.
  for (const std::wstring& name : List(app.path)) {
    // _temp.exe is tolerated but not required. A working copy or a patch would fail here, since no
    // original existed to make them from.
    Expect(at_start.count(name) != 0 || name == L"_temp.exe", "unexpected file " + Utf8(name));
  }
}

void CaseTwoJobs(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.map");
  const std::wstring first = Join(app.path, L"first.map");
  const std::wstring second = Join(app.path, L"second.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(66000, 8);
  WriteAll(original, bytes);
  WriteAll(first, Modify(bytes, 80000, 9));
  WriteAll(second, Modify(bytes, 41000, 10));
  // Inputs and program only; the two patches are added once the jobs are done.
  std::set<std::wstring> expected = List(app.path);
  Program p(app.exe, app.path);
  // The first modified file is longer than the original, 80000 against 66000 bytes, and the second
  // shorter at 41000. The same window thus goes through a silent end and then an end with a
  // notice.
  RunJob(p, app, &original, &first, original);
  // The second job starts at once, with the same original, so its working copy has the path
  // that the first job's clean-up is after.
  RunJob(p, app, nullptr, &second, original);
  // Patches are named after the modified files, so two jobs with a common original leave two
  // separate patches.
  expected.insert(FileName(PatchPathFor(first)));
  expected.insert(FileName(PatchPathFor(second)));
  ExpectFolder(app.path, expected, "after two jobs");
  ExpectPatchRight(env, PatchPathFor(first), original, first);
  ExpectPatchRight(env, PatchPathFor(second), original, second);
}

// Two windows of the program in one folder with jobs that overlap: the second job starts while
// the first one holds "_temp.exe", takes it as it is, and neither job fails or leaves a file.
void CaseTwoWindows(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring originals[] = {Join(app.path, L"first.map"), Join(app.path, L"second.map")};
  const std::wstring modifieds[] = {Join(app.path, L"first-mod.map"),
                                    Join(app.path, L"second-mod.map")};
  for (int i = 0; i < 2; ++i) {
    // Two million bytes keep each job going for longer than the small files of other cases would,
    // which leaves time for the second to start while the first runs. The seeds differ, so a
    // mix-up of the two pairs would show in the patches.
    const std::vector<std::uint8_t> bytes = RandomBytes(2000000, 20 + i);
    WriteAll(originals[i], bytes);
    WriteAll(modifieds[i], Modify(bytes, 2100000, 30 + i));
  }
  std::set<std::wstring> expected = List(app.path);
  Program first(app.exe, app.path);
  Program second(app.exe, app.path);
  const Program* programs[] = {&first, &second};
  // Both windows are filled in before either is started, so that only the click lies between the
  // two starts.
  for (int i = 0; i < 2; ++i) {
    programs[i]->SetText(programs[i]->Control(Control::fromtxt), originals[i]);
    programs[i]->SetText(programs[i]->Control(Control::totxt), modifieds[i]);
  }
  for (const Program* p : programs) {
    p->Click(p->Control(Control::Make));
    // A message box also ends the wait, so a job that was refused is reported by the next line
    // with the box's own words instead of after a timeout.
    Expect(WaitUntil([&] { return p->Caption() == kBusyCaption || p->FindMessageBox(); }, 10000),
           "a job did not start");
    ExpectNoMessageBox(*p, 0, "at the start of a job");
  }
  for (const Program* p : programs) {
    Expect(WaitUntil([&] { return p->Caption() == kCaption || p->FindMessageBox() || !p->Running(); },
                     60000),
           "a job did not end within a minute");
    Expect(p->Running(), "a window ended during its job");
    ExpectNoMessageBox(*p, 0, "at the end of a job");
  }
  Expect(WaitUntil(
             [&] {
               // Looked at only after both jobs are over: the two windows share one _temp.exe, and
               // the first to finish cannot be expected to remove it while the other may still use
               // it.
               return !Exists(app.tool()) && !Exists(originals[0] + L".tmp") &&
                      !Exists(originals[1] + L".tmp");
             },
             20000),
         "a working copy or _temp.exe is still there after both clean-ups");
  for (int i = 0; i < 2; ++i) expected.insert(FileName(PatchPathFor(modifieds[i])));
  ExpectFolder(app.path, expected, "after both jobs");
  for (int i = 0; i < 2; ++i) ExpectPatchRight(env, PatchPathFor(modifieds[i]), originals[i], modifieds[i]);
}

void CaseOpenDialog(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.bin");
  const std::wstring modified = Join(app.path, L"modified.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(40000, 11);
  WriteAll(original, bytes);
  WriteAll(modified, Modify(bytes, 52000, 12));
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);

  // A name typed into the dialog need not match its filter.
  p.Click(p.Control(Control::FromCmd));
  HWND dialog = p.WaitForOpenDialog();
  HWND types = GetDlgItem(dialog, 0x0470);  // cmb1, the file type list
  Expect(types != nullptr, "the Open dialog has no file type list");
  // A combo box's text is its selected entry, so this checks the filter that is active when the
  // dialog opens.
  Expect(p.Text(types) == L"Map Files (*.map)", "the filter shows \"" + Utf8(p.Text(types)) + "\"");
  Expect(SendMessageW(types, CB_GETCOUNT, 0, 0) == 1, "the Open dialog offers more than one filter");
  p.AnswerOpenDialog(dialog, original);
  // Gives a refusal a second to appear, which also lets the chosen name arrive before the box is
  // read.
  ExpectNoMessageBox(p, 1000, "after choosing the original");
  Expect(TextOf(p, Control::fromtxt) == original,
         "fromtxt holds \"" + Utf8(TextOf(p, Control::fromtxt)) + "\"");

  // Cancel leaves the empty box empty and says nothing.
  p.Click(p.Control(Control::ToCmd));
  // An empty name makes AnswerOpenDialog press Cancel.
  p.AnswerOpenDialog(p.WaitForOpenDialog(), L"");
  ExpectNoMessageBox(p, 1000, "after Cancel");
  Expect(TextOf(p, Control::totxt).empty(), "Cancel changed totxt");

  // A name that does not exist is refused and the box keeps its text.
  p.Click(p.Control(Control::ToCmd));
  p.AnswerOpenDialog(p.WaitForOpenDialog(), Join(app.path, L"nothing here.map"));
  const MessageBoxSeen box = p.ConfirmMessageBox();
  Expect(box.text == L"File does not exist" && box.title == L"File not Found" && box.has_icon,
         "refusal \"" + Utf8(box.title) + "\": " + Utf8(box.text) + (box.has_icon ? "" : ", no icon"));
  Expect(TextOf(p, Control::totxt).empty(), "the refused name reached totxt");

  // The chosen names make a job like typed ones.
  p.Click(p.Control(Control::ToCmd));
  p.AnswerOpenDialog(p.WaitForOpenDialog(), modified);
  ExpectNoMessageBox(p, 1000, "after choosing the modified file");
  Expect(TextOf(p, Control::totxt) == modified,
         "totxt holds \"" + Utf8(TextOf(p, Control::totxt)) + "\"");
  // Two null pointers leave the boxes as the dialogs filled them, so the job runs on exactly those
  // names.
  RunJob(p, app, nullptr, nullptr, original);
  std::set<std::wstring> expected = at_start;
  expected.insert(FileName(PatchPathFor(modified)));
  ExpectFolder(app.path, expected, "after the job");
  ExpectPatchRight(env, PatchPathFor(modified), original, modified);
}

// A patch creator that cannot write the patch: the job ends with the reason in words instead
// of passing for a success, and leaves nothing behind but what was there.
void CasePatchUnwritable(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.map");
  const std::wstring modified = Join(app.path, L"modified.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(30000, 19);
  WriteAll(original, bytes);
  WriteAll(modified, Modify(bytes, 31000, 20));
  const std::wstring patch = PatchPathFor(modified);
  MakeFolder(patch);  // a folder where the patch file would go
  // Includes the folder standing in the patch's place, which has to survive the failed job along
  // with the inputs.
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);
  p.SetText(p.Control(Control::fromtxt), original);
  p.SetText(p.Control(Control::totxt), modified);
  p.Click(p.Control(Control::Make));
  // Waits up to a minute, since this box comes at the end of the job and not in direct answer to
  // the click.
  const MessageBoxSeen box = p.ConfirmMessageBox(60000, true);
  Expect(box.title == L"Drovane" && box.icon == "exclamation",
         "the failure box is \"" + Utf8(box.title) + "\" with the icon \"" + box.icon + "\"");
  // The text has to begin with the sentence, as find returns 0 only for a match at the start; the
  // patch's path may stand anywhere in it.
  Expect(box.text.find(L"The patch was not made") == 0 && box.text.find(patch) != std::wstring::npos,
         "the failure box says: " + Utf8(box.text));
  Expect(p.Caption() == kCaption, "the caption after the failed job is \"" + Utf8(p.Caption()) + "\"");
  ExpectInputsEnabled(p, true, "after the failed job");
  // Polled for the complete listing, as the clean-up may still be going on when the box is closed.
  Expect(WaitUntil([&] { return List(app.path) == at_start; }, 10000),
         "after the failed job the folder holds" + Describe(List(app.path)));
}

void CaseCloseDuringJob(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.map");
  const std::wstring modified = Join(app.path, L"modified.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(300000, 13);
  WriteAll(original, bytes);
  WriteAll(modified, Modify(bytes, 350000, 14));
  Program p(app.exe, app.path);
  p.SetText(p.Control(Control::fromtxt), original);
  p.SetText(p.Control(Control::totxt), modified);
  p.Click(p.Control(Control::Make));
  // The close message must reach a program that is already busy; sent earlier, it would merely
  // repeat the idle close of CaseLayout.
  Expect(WaitUntil([&] { return p.Caption() == kBusyCaption; }, 10000), "the job did not start");
  PostMessageW(p.window(), WM_CLOSE, 0, 0);
  Expect(p.WaitForExit(5000), "the program did not end when closed during the job");
  // Nothing is cleaned up; the patch creator runs to its end on its own.
  Expect(Exists(app.tool()) && Exists(original + L".tmp"),
         "the temporary files were removed although the window was closed");
  // The patch creator's console window is recognized by its title, which is the full path of
  // _temp.exe.
  const std::wstring console_title = app.tool();
  const std::wstring patch = PatchPathFor(modified);
  Expect(WaitUntil(
             [&] {
               // The patch existing is not enough, as the file may be there before it is complete.
               // The console window having gone as well shows that the creator has ended.
               return Exists(patch) && FindWindowW(nullptr, console_title.c_str()) == nullptr;
             },
             30000),
         "the patch creator did not finish its patch on its own");
  // Checked against the working copy that was left behind, which is the file the creator compared
  // with the modified one.
  ExpectPatchRight(env, patch, original + L".tmp", modified);
}

// Drops `path` onto `box` from the X side, as a file manager would: Wine turns the drop into
// WM_DROPFILES for the window under the drop point.
void DropFile(const Env& env, const Program& p, HWND box, const std::wstring& path) {
  Expect(!env.xdnd_drop.empty(), "no drag-and-drop source was given");
  // Wine stores the X window's number as a property of the top-level window. The drag source needs
  // that number, and without such a property there is nothing to drop onto, so the case stops.
  const auto x_window = reinterpret_cast<std::uintptr_t>(GetPropW(p.window(), L"__wine_x11_whole_window"));
  Expect(x_window != 0, "the window has no X window");
  RECT r;
  GetWindowRect(box, &r);
  // Wine runs a Unix program started this way directly; it takes Unix paths.
  std::wstring unix_path = path.substr(2);
  // The drive letter and colon have been cut off already, so "Z:\tmp\a.map" becomes "/tmp/a.map".
  // This suits a drive that maps the Unix root, as WindowsPath's Z: does.
  std::replace(unix_path.begin(), unix_path.end(), L'\\', L'/');
  // The arguments are the X window, the drop point and the file. The point is the middle of the
  // box in screen coordinates, so the box must not be covered there. Both paths are quoted because
  // they may contain spaces.
  std::wstring command = L"\"" + env.xdnd_drop + L"\" " + std::to_wstring(x_window) + L" " +
                         std::to_wstring((r.left + r.right) / 2) + L" " +
                         std::to_wstring((r.top + r.bottom) / 2) + L" \"" + unix_path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into its command line, hence data() of a modifiable string and not
  // c_str().
  Expect(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info) != 0,
         "cannot start the drag-and-drop source");
  // The handles are not needed: the drop is not waited for here. It takes effect some time after
  // the return, so callers poll for the text or for a message box.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void CaseDrop(const Env& env) {
  const AppFolder app = MakeAppFolder(env, L"app");
  const std::wstring original = Join(app.path, L"original.map");
  const std::wstring modified = Join(app.path, L"modified.bin");
  const std::wstring folder = Join(app.path, L"a folder.map");
  const std::wstring hidden = Join(app.path, L"hidden.map");
  const std::vector<std::uint8_t> bytes = RandomBytes(45000, 15);
  WriteAll(original, bytes);
  WriteAll(modified, Modify(bytes, 47000, 16));
  WriteAll(hidden, bytes);
  MakeFolder(folder);
  // The file has ordinary contents and a matching extension, so being hidden is the only thing
  // left to refuse it for.
  Expect(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0, "cannot hide a file");
  const std::set<std::wstring> at_start = List(app.path);
  Program p(app.exe, app.path);

  DropFile(env, p, p.Control(Control::fromtxt), original);
  Expect(WaitUntil([&] { return TextOf(p, Control::fromtxt) == original; }, 15000),
         "the dropped original did not reach fromtxt: \"" + Utf8(TextOf(p, Control::fromtxt)) +
             "\"");
  ExpectNoMessageBox(p, 500, "after dropping the original");

  // What the browse buttons refuse, a drop is refused with the same words.
  for (const std::wstring& refused : {folder, hidden}) {
    DropFile(env, p, p.Control(Control::totxt), refused);
    // Closing the box is needed before the next drop, since the window accepts none while it is
    // open.
    const MessageBoxSeen box = p.ConfirmMessageBox(15000);
    Expect(box.text == L"File does not exist" && box.title == L"File not Found" && box.has_icon,
           "dropping " + Utf8(refused) + " gave \"" + Utf8(box.title) + "\": " + Utf8(box.text));
    Expect(TextOf(p, Control::totxt).empty(), "the refused drop reached totxt");
  }

  // While a message box is open the window takes no drop: the box stays as it was and no
  // second handler runs inside the first.
  DropFile(env, p, p.Control(Control::totxt), folder);
  Expect(WaitUntil([&] { return p.FindMessageBox() != nullptr; }, 15000),
         "dropping a folder showed no message box");
  DropFile(env, p, p.Control(Control::totxt), modified);
  // A fixed pause instead of a poll: the expected result is that nothing happens, so the drop
  // needs time in which it could have arrived.
  Sleep(2000);
  Expect(TextOf(p, Control::totxt).empty(), "a drop behind the message box reached totxt");
  p.ConfirmMessageBox();
  // A drop that was held back instead of discarded would be handled once the box is closed; this
  // check and the next one catch that.
  ExpectNoMessageBox(p, 1000, "after the drop behind the message box");
  Expect(TextOf(p, Control::totxt).empty(), "a drop behind the message box reached totxt later");

  // The same file that was ignored behind the box is now accepted, which shows that taking drops
  // was only suspended.
  DropFile(env, p, p.Control(Control::totxt), modified);
  Expect(WaitUntil([&] { return TextOf(p, Control::totxt) == modified; }, 15000),
         "the dropped modified file did not reach totxt");
  Expect(TextOf(p, Control::fromtxt) == original, "a drop onto totxt changed fromtxt");
  RunJob(p, app, nullptr, nullptr, original);
  std::set<std::wstring> expected = at_start;
  expected.insert(FileName(PatchPathFor(modified)));
  ExpectFolder(app.path, expected, "after the job");
  ExpectPatchRight(env, PatchPathFor(modified), original, modified);
}

using Case = std::function<void(const Env&)>;

// Built on the first call and kept for the rest of the run, so iterators from separate calls can
// be compared, as wmain does. The keys are the names accepted on the command line and also become
// folder names.
const std::map<std::string, Case>& Cases() {
  static const std::map<std::string, Case> cases = {
      {"layout", CaseLayout},
      {"keyboard", CaseKeyboard},
      {"resources", CaseResources},
      {"bigger", CaseBigger},
      {"smaller", CaseSmaller},
      {"equal", CaseEqual},
      {"empty_boxes", CaseEmptyBoxes},
      {"missing_original", CaseMissingOriginal},
      {"spaces", CaseSpaces},
      {"unicode", CaseUnicode},
      {"deep_folder", CaseDeepFolder},
      {"two_jobs", CaseTwoJobs},
      {"two_windows", CaseTwoWindows},
      {"open_dialog", CaseOpenDialog},
      {"close_during_job", CaseCloseDuringJob},
      {"patch_unwritable", CasePatchUnwritable},
      {"drop", CaseDrop},
  };
  return cases;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // argv[0] counts too, so 5 means four arguments and 6 adds the drag-and-drop source. Exit code 2
  // stands for a wrong call, 1 for a failed case and 0 for a pass.
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: drovane_e2e CASE DROVANE_EXE PPFMAKE_EXE CASES_FOLDER [XDND_DROP]\n");
    return 2;
  }
  const std::string name = Utf8(argv[1]);
  const auto found = Cases().find(name);
  if (found == Cases().end()) {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  Env env;
  env.drovane = WindowsPath(Utf8(argv[2]));
  env.ppfmake = WindowsPath(Utf8(argv[3]));
  // The name has been found in the table by now, so the folder that is about to be emptied is one
  // of the known case folders and not an arbitrary path from the command line.
  env.root = Join(WindowsPath(Utf8(argv[4])), Wide(name));
  if (argc == 6) env.xdnd_drop = WindowsPath(Utf8(argv[5]));
  try {
    // Inside the try block so that trouble with preparing the folder is reported like a failed
    // case. Starting from nothing matters because the cases compare whole folder listings.
    RemoveTree(env.root);
    MakeFolder(env.root);
    // When a case throws, its Program objects are destroyed on the way to the handler, which ends
    // a drovane.exe that still runs before the failure is printed.
    found->second(env);
  } catch (const std::exception& failure) {
    std::printf("FAILED %s: %s\n", name.c_str(), failure.what());
    std::fflush(stdout);
    return 1;
  }
  std::printf("passed %s\n", name.c_str());
  return 0;
}
