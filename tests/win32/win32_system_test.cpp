// The Win32 system layer against real files, resources and processes (run under Wine).
//
//   win32_system_test FOLDER          runs the checks in FOLDER (emptied first)
//   win32_system_test child MS CODE   the child process of the process checks
#include <windows.h>
// The platform layer has a member FindWindow; the ANSI/wide macro would rename it.
#undef FindWindow

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "drovane/win32/utf.h"
#include "drovane/win32/win32_system.h"

using drovane::PlatformError;
using drovane::win32::Narrow;
using drovane::win32::Widen;
using drovane::win32::Win32System;

namespace {

// Count of failed checks so far. Check adds to it and carries on, so one run can report several
// failures. At the end wmain turns it into the closing line and the exit code. Skipped checks
// print a line but do not count here.
int failures = 0;

// Reports a failed condition and returns, so code after a failed check still runs and must cope
// with that. The message is an ordinary argument and is built even when the check passes, so it
// must not rely on the failure.
void Check(bool condition, const std::string& what) {
  if (!condition) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Tells whether f fails in the layer's own way. Only PlatformError counts: any other exception
// passes through, ends the group of checks and is caught in wmain. The value f returns is ignored.
template <typename F>
bool Throws(F&& f) {
  try {
    f();
  } catch (const PlatformError&) {
    return true;
  }
  return false;
}

// Turns a Unix path into one that Wine understands, since Wine shows the Unix root as drive Z:.
// For example "/tmp/t" becomes "Z:/tmp/t" and then "Z:\tmp\t". A path that already starts with a
// drive only has its slashes turned, and an empty one stays empty.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Writes a whole file through the layer. The object that Close returns is dropped at the end of
// its statement, so the file is not held afterwards. CheckJobFiles depends on this for its victim
// and keeps the object itself where it wants a hold.
void WriteFile(Win32System& system, const std::string& path, const std::string& bytes) {
  auto out = system.OpenWrite(path);
  out->Write(bytes.data(), bytes.size());
  out->Close();
}

// Reads a whole file with a single Read into a buffer sized by Length. The result is cut to the
// count really read, so a short read shows up as wrong contents in the caller's comparison instead
// of as trailing zeros.
std::string ReadFile(Win32System& system, const std::string& path) {
  auto in = system.OpenRead(path);
  std::string bytes(static_cast<std::size_t>(in->Length()), '\0');
  const std::size_t got = in->Read(bytes.data(), bytes.size());
  bytes.resize(got);
  return bytes;
}

// Deletes a file, or a folder with its contents first, because RemoveDirectoryW only takes an
// empty folder. A path that does not exist is left at once, which is the normal case on a first
// run. Errors are not reported.
void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Clears the other marks, above all read-only, which would make the deletion fail. CheckListing
  // leaves such a file behind.
  SetFileAttributesW(path.c_str(), attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        // Both entries must be passed over: "." would recurse into the same folder without end,
        // and ".." would climb out and delete the parent's contents.
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(find, &entry));
      // The search has to be closed before the folder is removed, as an open search handle keeps
      // the folder in use.
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

// Marks a file; false when the file system cannot keep the mark.
bool Mark(const std::string& path, DWORD attribute) {
  const std::wstring wide = Widen(path);
  // A successful call is not enough, as a file system may accept a mark and drop it, so the
  // attributes are read back.
  return SetFileAttributesW(wide.c_str(), attribute) &&
         (GetFileAttributesW(wide.c_str()) & attribute) != 0;
}

// Checks that ListOne gives the name as stored on disk for exactly one existing file, and an empty
// string for folders, missing files and patterns. The files and the folder must exist before the
// table is run, because several rows expect a pattern to give nothing although a file matches it.
void CheckListing(Win32System& system, const std::string& dir) {
  WriteFile(system, dir + "\\plain.map", "abc");
  WriteFile(system, dir + "\\read only.map", "abc");
  // Read-only and archive marks must not keep a file out of the listing, unlike the hidden and
  // system marks tried further down.
  SetFileAttributesW(Widen(dir + "\\read only.map").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFile(system, dir + "\\archived.map", "abc");
  SetFileAttributesW(Widen(dir + "\\archived.map").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  CreateDirectoryW(Widen(dir + "\\folder").c_str(), nullptr);

  struct Row {
    std::string path;
    std::string listed;  // expected result
  };
  const Row rows[] = {
      {dir + "\\plain.map", "plain.map"},
      {dir + "\\PLAIN.MAP", "plain.map"},  // Windows names ignore letter case
      {dir + "\\read only.map", "read only.map"},
      {dir + "\\archived.map", "archived.map"},
      {dir + "\\folder", ""},
      {dir + "\\folder\\", ""},
      {dir + "\\missing.map", ""},
      {dir + "\\no folder\\plain.map", ""},
      {dir + "\\*.map", ""},  // a pattern is no file name, even where files match it
      {dir + "\\plain.ma?", ""},
      {dir + "\\a?b", ""},
      {dir + "\\plain.ma>", ""},  // "<", ">" and '"' are patterns to the listing as well
      {dir + "\\p>>>>.map", ""},
      {dir + "\\plain\".map", ""},
      {dir + "\\<.map", ""},
      {"\\\\?\\" + dir + "\\plain.map", "plain.map"},  // the prefix's "?" is no pattern
      {"", ""},
  };
  for (const Row& row : rows) {
    // This text equals no expected result, not even the empty one. A row that throws therefore
    // fails its own check, and the remaining rows still run.
    std::string got = "(threw)";
    try {
      got = system.ListOne(row.path);
    } catch (const PlatformError&) {
    }
    Check(got == row.listed, "ListOne(" + row.path + ") gave \"" + got + "\", expected \"" +
                                 row.listed + "\"");
  }

  // Hidden and system files are passed over, where the file system keeps the marks.
  const std::pair<const char*, DWORD> marks[] = {{"\\hidden.map", FILE_ATTRIBUTE_HIDDEN},
                                                 {"\\system.map", FILE_ATTRIBUTE_SYSTEM}};
  for (const auto& [name, attribute] : marks) {
    const std::string path = dir + name;
    WriteFile(system, path, "abc");
    if (!Mark(path, attribute)) {
      std::printf("skipped: the file system keeps no mark 0x%lx\n", attribute);
      continue;
    }
    Check(system.ListOne(path).empty(), std::string("ListOne found the marked file ") + name);
    const auto attributes = system.Attributes(path);
    // Attributes returns an optional, so its presence is tested before the one field that belongs
    // to the mark just set.
    Check(attributes && (attribute == FILE_ATTRIBUTE_HIDDEN ? attributes->hidden : attributes->system),
          std::string("Attributes misses the mark of ") + name);
    // Replacing a marked file works (a job's temporary files may carry marks).
    WriteFile(system, path, "x");
    Check(ReadFile(system, path) == "x", std::string("OpenWrite did not replace ") + name);
  }

  const auto folder = system.Attributes(dir + "\\folder");
  Check(folder && folder->directory && !folder->hidden, "Attributes of a folder");
  const auto file = system.Attributes(dir + "\\plain.map");
  Check(file && !file->directory, "Attributes of a file");
  Check(!system.Attributes(dir + "\\missing.map"), "Attributes of a missing file");
  Check(!system.Attributes(""), "Attributes of an empty path");
}

// Works mostly on one file that is replaced again and again, so the order of the steps matters.
// The inner blocks end the life of each stream before the next step opens, measures or deletes the
// same path.
void CheckFiles(Win32System& system, const std::string& dir) {
  const std::string path = dir + "\\data.bin";
  WriteFile(system, path, std::string("0123456789", 10));
  WriteFile(system, path, "abc");  // replaces, never appends
  Check(ReadFile(system, path) == "abc", "OpenWrite does not truncate");
  Check(system.FileLength(path) == 3, "FileLength of a 3-byte file");

  // Lengths past 4 GiB: the new part may stay sparse, so this costs no disk.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
  {
    auto out = system.OpenWrite(path);
    out->Write("head", 4);
    out->ExtendTo(big);
    out->Write("!", 1);  // the position is at the new end
    out->Close();
  }
  // The length is 2^32 + 5 + 1 = 4294967302. A length cut to 32 bits anywhere on the way would
  // come back as 6.
  Check(system.FileLength(path) == big + 1, "FileLength past 4 GiB");
  {
    auto in = system.OpenRead(path);
    Check(in->Length() == big + 1, "InputFile::Length past 4 GiB");
    char head[8] = {};
    // The count of 8 matters because head starts out zeroed: it shows that bytes past the four
    // written ones were really read from the extended part, not just left over from the buffer.
    Check(in->Read(head, 8) == 8 && std::string(head, 4) == "head" && head[4] == 0,
          "the extended part reads as zeros");
  }
  {
    auto out = system.OpenWrite(path);
    out->Write("gone", 4);
    // DeleteJobFile takes the object that Close hands back, not a path, so the stream has to be
    // closed first and the result kept.
    auto file = out->Close();
    Check(system.DeleteJobFile(*file) && !system.Attributes(path), "DeleteJobFile of a file");
  }

  Check(Throws([&] { system.OpenRead(dir + "\\missing.bin"); }), "OpenRead of a missing file");
  Check(Throws([&] { system.OpenRead(dir); }), "OpenRead of a folder");
  Check(Throws([&] { system.FileLength(dir + "\\missing.bin"); }), "FileLength of a missing file");
  Check(Throws([&] { system.FileLength(dir); }), "FileLength of a folder");
  Check(Throws([&] { system.OpenWrite(dir + "\\no folder\\x.bin"); }), "OpenWrite into no folder");
  {
    auto out = system.OpenWrite(dir + "\\shrink.bin");
    out->Write("0123456789", 10);
    // Ten bytes are already written, so a length of 4 would cut the file. ExtendTo may only grow
    // it and must refuse.
    Check(Throws([&] { out->ExtendTo(4); }), "ExtendTo shorter than the file");
  }

  // Unicode names, whatever the ANSI code page.
  const std::string unicode = dir + "\\\xc3\xbcn\xc3\xaf \xe2\x9c\x93 \xe3\x83\x9e.map";
  // The name is given as UTF-8 bytes and must come back from ListOne byte for byte, after the trip
  // through the system's wide characters.
  WriteFile(system, unicode, "u");
  Check(system.ListOne(unicode) == "\xc3\xbcn\xc3\xaf \xe2\x9c\x93 \xe3\x83\x9e.map",
        "ListOne of a Unicode name");
  Check(ReadFile(system, unicode) == "u", "reading a Unicode name");
}

// Checks that SameFile compares the files themselves, neither their spelling nor their contents:
// different spellings of one file match, while two files with equal bytes do not.
void CheckIdentity(Win32System& system, const std::string& dir) {
  const std::string a = dir + "\\a.bin", b = dir + "\\b.bin", link = dir + "\\link.bin";
  WriteFile(system, a, "same");
  WriteFile(system, b, "same");
  // A hard link is a second name for the same file, so no comparison of paths could find the
  // match. The outcome is kept because not every file system allows links, and the check is then
  // skipped.
  const bool linked = CreateHardLinkW(Widen(link).c_str(), Widen(a).c_str(), nullptr) != 0;
  // Must come after a is written, since ShortPathName gives an empty string for a missing file.
  // The row that uses it would then fail, as an empty path is never the same file.
  const std::string short_a = system.ShortPathName(a);
  struct Row {
    std::string x, y;
    bool same;
  };
  // The missing file is not even the same as itself: with nothing on disk there is no identity to
  // compare, and equal spelling must not count.
  const Row rows[] = {
      {a, a, true},
      {a, dir + "\\A.BIN", true},
      {a, dir + "\\.\\sub\\..\\a.bin", true},
      {a, short_a, true},
      {a, b, false},  // equal bytes, two files
      {a, dir + "\\missing.bin", false},
      {dir + "\\missing.bin", dir + "\\missing.bin", false},
      {a, "", false},
  };
  // The rows only hold strings, so it is early enough to create the folder of the detour here,
  // just before the loop uses it.
  CreateDirectoryW(Widen(dir + "\\sub").c_str(), nullptr);
  for (const Row& row : rows) {
    Check(system.SameFile(row.x, row.y) == row.same,
          "SameFile(" + row.x + ", " + row.y + ") should be " + (row.same ? "true" : "false"));
  }
  if (linked) {
    Check(system.SameFile(a, link), "SameFile of a hard link");
  } else {
    std::printf("skipped: no hard links here\n");
  }
}

// Checks that a short path leads to the same file, that missing files and patterns give an empty
// string, and that long results are not cut. The short spelling itself is never compared, because
// the volume decides whether a short name exists and what it looks like.
void CheckShortPaths(Win32System& system, const std::string& dir) {
  const std::string spaced = dir + "\\a folder with spaces\\the modified map file.map";
  CreateDirectoryW(Widen(dir + "\\a folder with spaces").c_str(), nullptr);
  WriteFile(system, spaced, "abc");
  const std::string shortened = system.ShortPathName(spaced);
  Check(!shortened.empty(), "ShortPathName of a long name");
  Check(system.SameFile(shortened, spaced), "the short path names the same file");
  // Printed for information only, since the spelling differs between file systems.
  std::printf("short name: %s\n", shortened.c_str());
  Check(system.ShortPathName(dir + "\\missing.map").empty(), "ShortPathName of a missing file");
  Check(system.ShortPathName("").empty(), "ShortPathName of an empty path");
  // The patterns with "?" and "*" match the file just written. If they were handed on to a
  // listing, they would give the short name of a real file instead of nothing.
  for (const char* pattern : {"\\the modified map fil?.map", "\\the modified map fil>.map",
                              "\\the modified map file\".map", "\\*.map"}) {
    const std::string name = dir + "\\a folder with spaces" + pattern;
    Check(system.ShortPathName(name).empty(), "ShortPathName of the pattern " + name);
  }
  const std::string prefixed = system.ShortPathName("\\\\?\\" + spaced);
  Check(!prefixed.empty() && system.SameFile(prefixed, spaced),
        "ShortPathName of the \\\\?\\ form gave \"" + prefixed + "\"");

  // A path far past 255 characters comes back whole.
  std::string deep = dir;
  // Ten names of 28 characters and two of 29, separators included, add 338 characters to dir, so
  // the path passes 255 however short dir is.
  for (int i = 0; i < 12; ++i) {
    deep += "\\a rather long folder name " + std::to_string(i);
    CreateDirectoryW(Widen(deep).c_str(), nullptr);
  }
  const std::string deep_file = deep + "\\file.map";
  WriteFile(system, deep_file, "deep");
  const std::string deep_short = system.ShortPathName(deep_file);
  Check(!deep_short.empty() && system.SameFile(deep_short, deep_file),
        "ShortPathName of a " + std::to_string(deep_file.size()) + "-character path gave \"" +
            deep_short + "\"");
}

// Here self is the path of the running program, not a test folder as in the other groups. The
// program must keep the file name win32_system_test.exe for the first check to hold.
void CheckProgram(Win32System& system, const std::string& self) {
  const std::string folder = system.ProgramFolder();
  Check(system.SameFile(folder + "\\win32_system_test.exe", self), "ProgramFolder is " + folder);
  Check(!folder.empty() && folder.back() != '\\', "ProgramFolder ends in a separator");

  // Of the two resources CUSTOM 101, the one in English (United States) is the program's.
  const auto bytes = system.LoadResource("CUSTOM", 101);
  Check(std::string(bytes.begin(), bytes.end()) == "english bytes", "LoadResource(CUSTOM, 101)");
  // The first call has a known type with a wrong id, the second a known id with a wrong type, so
  // each part of the lookup is tested alone.
  Check(Throws([&] { system.LoadResource("CUSTOM", 102); }), "LoadResource of a missing id");
  Check(Throws([&] { system.LoadResource("OTHER", 101); }), "LoadResource of a missing type");
}

void CheckProcesses(Win32System& system, const std::string& dir) {
  // This program, written out as a job's patch creator would be.
  std::wstring wide_self(32768, L'\0');
  // The call returns the number of characters without the final zero, and resizing to it removes
  // the padding. The buffer has room for the longest path Windows allows.
  wide_self.resize(GetModuleFileNameW(nullptr, wide_self.data(), static_cast<DWORD>(wide_self.size())));
  // The child is a copy of this very program, started with the arguments that make wmain sleep and
  // return a given code. From here on self means that copy, and its path is also the console title
  // searched for.
  const std::string self = dir + "\\child.exe";
  auto image = ReadFile(system, Narrow(wide_self));
  auto program = system.WritePatchCreator(self, std::vector<std::uint8_t>(image.begin(), image.end()));
  // The child's console is hidden but found by its title, the program's full path, letter case
  // ignored; it goes away when the child ends.
  auto child = system.StartHidden(*program, "\"" + self + "\" child 2500 7");
  // The child sleeps for 2500 ms, so right after the start it must still run and have no exit code
  // yet.
  Check(!child->HasEnded() && !child->ExitCode(), "the child ended at once");
  const ULONGLONG start = GetTickCount64();
  bool seen = false;
  // The console appears some time after the process starts, so the search is repeated every 50 ms.
  // It gives up after 2000 ms, before the child's 2500 ms are over; a longer limit could go on
  // searching for a window that has already gone.
  while (!seen && GetTickCount64() - start < 2000) {
    seen = system.FindWindow(self) != 0;
    if (!seen) Sleep(50);
  }
  Check(seen, "FindWindow did not find the child's console titled " + self);
  if (seen) {
    // FindWindow gives the window as a plain number, with 0 for none, so it is cast back for the
    // Windows call.
    HWND console = reinterpret_cast<HWND>(system.FindWindow(self));
    Check(!IsWindowVisible(console), "the child's console is visible");
    std::string upper = self;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of a non-ASCII path can be.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Check(system.FindWindow(upper) != 0, "FindWindow cares about letter case");
  }
  while (!child->HasEnded() && GetTickCount64() - start < 20000) Sleep(50);
  // The wait above is limited to 20 seconds from the start, so a child that hangs fails here
  // instead of blocking the whole run.
  Check(child->HasEnded(), "the child did not end");
  Check(child->ExitCode() == 7, "the child's exit code");
  // The console window can outlast its process for a moment, so it gets a short time to close
  // before the search.
  Sleep(300);
  Check(system.FindWindow(self) == 0, "the child's console outlived it");
  Check(system.FindWindow("no window has this title, surely") == 0, "FindWindow of no title");

  // The object in program still stands for a good file here, so the failure has to come from the
  // path in the command line.
  Check(Throws([&] { system.StartHidden(*program, "\"Z:\\no such folder\\tool.exe\" c a b c"); }),
        "StartHidden of a missing program");
}

// A job's files: written beside their path and moved over it, so that a hard link there is
// replaced and what it links to stays as it was; held for the job, so that another window's job
// can neither delete nor replace them, and sees that they are in use.
void CheckJobFiles(Win32System& system, const std::string& dir) {
  const std::string victim = dir + "\\victim.bin";
  WriteFile(system, victim, "keep");
  const std::string names[] = {dir + "\\orig.map.tmp", dir + "\\_temp.exe"};
  // Both job paths start out as links to the victim. Writing in place would change the victim's
  // bytes, while moving a new file over the path only replaces the link.
  for (const std::string& path : names) {
    if (!CreateHardLinkW(Widen(path).c_str(), Widen(victim).c_str(), nullptr)) {
      std::printf("skipped: no hard links here\n");
      // Ends the whole group, including the later checks on held files, because they build on the
      // setup with links.
      return;
    }
  }
  auto out = system.OpenWrite(names[0]);
  out->Write("copy", 4);
  // This object is the hold on the working copy, as tool is on the patch creator. Both must stay
  // alive until the clean-up checks below; dropping the result of Close would release the file, as
  // WriteFile does.
  auto work_copy = out->Close();
  const std::vector<std::uint8_t> image = {'M', 'Z', 1, 2, 3};
  auto tool = system.WritePatchCreator(names[1], image);
  Check(ReadFile(system, victim) == "keep", "a job file was written through a hard link");
  // The image has no zero byte, so comparing with a plain string literal covers all five bytes.
  Check(ReadFile(system, names[0]) == "copy" && ReadFile(system, names[1]) == "MZ\x01\x02\x03",
        "the job files do not hold what was written");
  Check(!system.SameFile(victim, names[0]) && !system.SameFile(victim, names[1]),
        "a job file is still linked to the victim");

  // Held: another window sees it, cannot replace it, and a second job of the same patch creator
  // takes the file as it is.
  Check(system.HeldByAnotherJob(names[0]), "HeldByAnotherJob misses a held working copy");
  Check(!system.HeldByAnotherJob(victim), "HeldByAnotherJob of a file nobody holds");
  // Close is part of the call because the refusal may come when the stream opens or only when the
  // new file is to replace the held one. Either passes.
  Check(Throws([&] { system.OpenWrite(names[0])->Close(); }), "a held working copy was replaced");
  Check(ReadFile(system, names[0]) == "copy", "the held working copy changed");
  auto second = system.WritePatchCreator(names[1], image);
  Check(second && system.SameFile(second->Path(), names[1]), "the second job has no patch creator");
  // Sharing depends on the contents: the same five bytes were accepted just above, while these
  // three differ from the file in use and must be refused.
  Check(Throws([&] { system.WritePatchCreator(names[1], {'M', 'Z', 9}); }),
        "a patch creator in use was taken although it holds other bytes");

  // Each clean-up leaves the file to the other job until the last one lets go.
  Check(!system.DeleteJobFile(*tool) && system.Attributes(names[1]),
        "the first clean-up deleted a patch creator that the second job holds");
  Check(system.DeleteJobFile(*second) && !system.Attributes(names[1]),
        "the last clean-up did not delete the patch creator");
  // The result tells whether the file is gone, not who deleted it. It was false for tool while
  // second held the file, true for second, and is now true for tool although nothing is left to
  // delete.
  Check(system.DeleteJobFile(*tool), "a clean-up of a file already gone");
  Check(system.DeleteJobFile(*work_copy) && !system.Attributes(names[0]),
        "the working copy was not deleted");
  Check(ReadFile(system, victim) == "keep", "the victim changed");
}

// Long paths go to the system in the extended form, which it takes literally: they must be made
// absolute and canonical first, and the user must never see the prefix.
void CheckLongPaths(Win32System& system, const std::string& dir) {
  using utf16::ExtendedPath;
  using utf16::PlainPath;
  const std::wstring wdir = Widen(dir);
  // Grows level by level until it has at least 300 characters. Each level is named after the
  // length so far, so no two are alike: at 40 characters "\level40" is added, and at 48
  // "\level48".
  std::wstring deep = wdir;
  while (deep.size() < 300) deep += L"\\level" + std::to_wstring(deep.size());
  const std::wstring name = L"\\file.map";
  const std::wstring file = deep + name;
  // The server and share need not exist, as the rows below only compare strings.
  const std::wstring unc_tail(280, L'x');
  struct Row {
    const char* what;
    std::wstring given;
    std::wstring extended;
  };
  // In the row with slashes and dots, "/." disappears and "sub/.." cancels out, which leaves the
  // same text as file. An extended path is taken literally, so these parts would otherwise be
  // looked up as real names.
  const Row rows[] = {
      {"a short path stays", wdir + L"\\a.map", wdir + L"\\a.map"},
      {"a long drive path", file, L"\\\\?\\" + file},
      {"slashes and dots are resolved first", deep + L"/./sub/..\\file.map", L"\\\\?\\" + file},
      {"a long network path", L"\\\\server\\share\\" + unc_tail,
       L"\\\\?\\UNC\\server\\share\\" + unc_tail},
      {"an extended path stays", L"\\\\?\\" + file, L"\\\\?\\" + file},
  };
  for (const Row& row : rows) {
    const std::wstring got = ExtendedPath(row.given);
    Check(got == row.extended, std::string("ExtendedPath: ") + row.what + ": " + Narrow(got));
    // The second half looks at the first four characters, as the prefix must be gone from each
    // row's result, including the network path and the one given in extended form.
    Check(PlainPath(got) == PlainPath(row.extended) &&
              PlainPath(got).compare(0, 4, L"\\\\?\\") != 0,
          std::string("PlainPath: ") + row.what + ": " + Narrow(PlainPath(got)));
  }
  // A network path needs more than removing the prefix: "\\?\UNC\server" has to get its two
  // leading backslashes back and become "\\server".
  Check(PlainPath(L"\\\\?\\UNC\\server\\share\\a") == L"\\\\server\\share\\a",
        "PlainPath of a network path");
  // The device prefix looks much like the extended one but has a dot, and must be left alone.
  Check(PlainPath(L"\\\\.\\pipe\\x") == L"\\\\.\\pipe\\x", "PlainPath of a device path");

  // The layer on a path past 260 characters, spelled with a detour and forward slashes.
  for (std::size_t at = wdir.size(); (at = deep.find(L'\\', at + 1)) != std::wstring::npos;) {
    // CreateDirectoryW makes only the last part of a path, so the loop cuts deep at each backslash
    // and creates the levels from the top down. The search starts behind the backslash that
    // follows wdir, which exists already.
    CreateDirectoryW(ExtendedPath(deep.substr(0, at)).c_str(), nullptr);
  }
  // The last level has no backslash after it, so the loop does not reach it.
  CreateDirectoryW(ExtendedPath(deep).c_str(), nullptr);
  // Steps up from the deepest folder and back into it by name, so it is another spelling of file.
  // The checks write through one spelling and read through the other.
  std::string detour = Narrow(deep) + "/../" + Narrow(deep.substr(deep.find_last_of(L'\\') + 1)) +
                       "/file.map";
  WriteFile(system, detour, "long");
  Check(ReadFile(system, Narrow(file)) == "long", "OpenWrite and OpenRead past 260 characters");
  Check(system.FileLength(detour) == 4, "FileLength past 260 characters");
  Check(system.ListOne(detour) == "file.map", "ListOne past 260 characters");
  Check(system.Attributes(detour).has_value(), "Attributes past 260 characters");
  Check(system.SameFile(detour, Narrow(file)), "SameFile past 260 characters");
  const std::string shortened = system.ShortPathName(Narrow(file));
  Check(!shortened.empty() && shortened.compare(0, 4, "\\\\?\\") != 0 &&
            system.SameFile(shortened, Narrow(file)),
        "ShortPathName past 260 characters gave \"" + shortened + "\"");
  // Writes the file anew through the detour to get an object that DeleteJobFile accepts. The
  // deletion is then confirmed through the plain spelling.
  auto out = system.OpenWrite(detour);
  auto held = out->Close();
  Check(system.DeleteJobFile(*held) && !system.Attributes(Narrow(file)),
        "DeleteJobFile past 260 characters");
}

}  // namespace

// Returns 0 when no check failed, 1 when some did and 2 for wrong arguments. As the child it
// returns the code it was given.
int wmain(int argc, wchar_t** argv) {
  // Must come before everything else, so that the child only sleeps and returns: "child 2500 7"
  // ends after 2.5 seconds with code 7. Going further, it would empty a folder and run the checks
  // again.
  if (argc == 4 && std::wstring(argv[1]) == L"child") {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return _wtoi(argv[3]);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: win32_system_test FOLDER\n");
    return 2;
  }
  Win32System system;
  const std::string dir = WindowsPath(Narrow(argv[1]));
  // Removes what an earlier run left, so that old files cannot change a result. Whatever FOLDER
  // holds is lost.
  RemoveTree(Widen(dir));
  CreateDirectoryW(Widen(dir).c_str(), nullptr);
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));

  // Each name serves both as label in messages and as name of the group's own folder, so files of
  // one group cannot disturb another's. CheckProgram stays out of the table because its second
  // argument is the program's path.
  const std::pair<const char*, void (*)(Win32System&, const std::string&)> groups[] = {
      {"listing", CheckListing},     {"files", CheckFiles},
      {"identity", CheckIdentity},   {"short paths", CheckShortPaths},
      {"long paths", CheckLongPaths}, {"job files", CheckJobFiles},
  };
  for (const auto& [name, check] : groups) {
    const std::string sub = dir + "\\" + name;
    CreateDirectoryW(Widen(sub).c_str(), nullptr);
    // An exception is recorded as one failure and ends only its own group; the next groups still
    // run.
    try {
      check(system, sub);
    } catch (const std::exception& e) {
      Check(false, std::string(name) + " threw: " + e.what());
    }
  }
  // The two groups share one try block, so if CheckProgram throws, the process checks are not run.
  try {
    CheckProgram(system, Narrow(self));
    const std::string processes = dir + "\\processes";
    CreateDirectoryW(Widen(processes).c_str(), nullptr);
    CheckProcesses(system, processes);
  } catch (const std::exception& e) {
    Check(false, std::string("program checks threw: ") + e.what());
  }
  RemoveTree(Widen(dir));
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
  return failures == 0 ? 0 : 1;
}
