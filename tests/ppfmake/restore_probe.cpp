// Runs the library's apply and undo with a write that fails at each point and checks that the
// image comes back byte for byte at its old length, with nothing left beside it. A plain program,
// so that it also runs under Wine, where it tests the Windows file layer (cutting a file back,
// flushing, the journal beside the image).
// A run killed at each write (a child of the probe, ended by TerminateProcess) leaves its
// journal, and PutBackImage puts the image back.
// restore_probe <empty folder>; exit code 0 when every check held.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "ppf/apply.h"
#include "ppf/journal.h"
#include "probe_check.h"

namespace {

namespace fs = std::filesystem;

using probe::Check;
using probe::failures;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string Le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::size_t Entries(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs this program again as `--killed-at <n> <image> <patch>`, which applies the patch and ends
// itself at its n-th write to the image; true when it was ended so.
bool RunKilledAt(int n, const std::string& image, const std::string& patch) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --killed-at " + std::to_wstring(n) + L" \"" +
                      fs::path(image).wstring() + L"\" \"" + fs::path(patch).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 77;
}

int KilledChild(int kill_at, const std::string& image, const std::string& patch) {
  ppf::ApplyOptions options;
  int n = 0;
  options.write_fault = [&](std::uint64_t, std::size_t) {
    if (++n == kill_at) TerminateProcess(GetCurrentProcess(), 77);
    return true;
  };
  options.before_journal_removed = [] { TerminateProcess(GetCurrentProcess(), 77); };
  ppf::ApplyPatch(patch, image, ppf::Direction::kApply, options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--killed-at")
    return KilledChild(std::stoi(argv[2]), argv[3], argv[4]);
  if (argc != 2) return 2;
  const fs::path dir = argv[1];
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image_path = (dir / "image").string();
  const std::string patch_path = (dir / "patch").string();

  std::string original(1000, 'o');
  for (std::size_t i = 0; i < original.size(); i += 3) original[i] = static_cast<char>(i);
  // Three writes: in place, across the old end, past it.
  const std::vector<std::pair<std::uint64_t, std::string>> records = {
      {0, "abc"}, {950, std::string(100, 'B')}, {3000, "x"}};
  std::string patch = "PPF30\x02" + std::string(50, ' ') + std::string("\0\0\1\0", 4);
  std::string patched = original;
  for (const auto& [at, data] : records) {
    patch += Le(at, 8) + static_cast<char>(data.size()) + data;
    for (std::size_t i = 0; i < data.size(); ++i)
      patch += at + i < original.size() ? original[at + i] : '\0';
    if (patched.size() < at + data.size()) patched.resize(at + data.size(), '\0');
    patched.replace(at, data.size(), data);
  }
  Spit(patch_path, patch);

  for (const ppf::Direction direction : {ppf::Direction::kApply, ppf::Direction::kUndo}) {
    {
      const std::string way = direction == ppf::Direction::kApply ? "apply" : "undo";
      const std::string& before = direction == ppf::Direction::kApply ? original : patched;
      for (int fail_at = 1; fail_at <= 3; ++fail_at) {
        const std::string what = way + ", write " + std::to_string(fail_at) + " fails";
        Spit(image_path, before);
        ppf::ApplyOptions options;
        int n = 0;
        bool journal_beside = true;
        options.write_fault = [&](std::uint64_t, std::size_t) {
          journal_beside = journal_beside && fs::exists(ppf::JournalPath(image_path));
          return ++n != fail_at;
        };
        const ppf::Status s = ppf::ApplyPatch(patch_path, image_path, direction, options);
        Check(s.error == ppf::Error::kWriteFailed && s.detail == "the file is unchanged",
              what + ": reports " + s.ToString());
        Check(fs::file_size(image_path) == before.size(), what + ": the old length");
        Check(Slurp(image_path) == before, what + ": the old bytes");
        Check(Entries(dir) == 2, what + ": nothing left beside the image");
        Check(journal_beside, what + ": the journal is beside the image while it is written");
      }
    }
  }
  Spit(image_path, original);
  ppf::ApplyOptions options;
  Check(ppf::ApplyPatch(patch_path, image_path, ppf::Direction::kApply, options).ok(),
        "apply without failures");
  Check(Slurp(image_path) == patched, "apply gives the patched image");
  Check(Entries(dir) == 2, "apply leaves nothing beside the image");

  for (int kill_at = 1; kill_at <= 4; ++kill_at) {  // 4: after the last write
    const std::string what = "killed at write " + std::to_string(kill_at);
    Spit(image_path, original);
    Check(RunKilledAt(kill_at, image_path, patch_path), what + ": the run was ended");
    Check(fs::exists(ppf::JournalPath(image_path)), what + ": the journal is left");
    ppf::PutBack outcome = ppf::PutBack::kNothing;
    const ppf::Status s = ppf::PutBackImage(image_path, &outcome);
    Check(s.ok() && outcome == ppf::PutBack::kPutBack, what + ": put back: " + s.ToString());
    Check(Slurp(image_path) == original, what + ": the old bytes and length");
    Check(Entries(dir) == 2, what + ": the journal is gone");
  }

  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
