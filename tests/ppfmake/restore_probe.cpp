// Runs the library's apply and undo with a write that fails at each point and checks that the
// image comes back byte for byte at its old length, with nothing left beside it. A plain program,
// so that it also runs under Wine, where it tests the Windows file layer (cutting a file back,
// flushing, the journal beside the image).
// restore_probe <empty folder>; exit code 0 when every check held.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ppf/apply.h"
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

}  // namespace

int main(int argc, char** argv) {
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
        options.write_fault = [&](std::uint64_t, std::size_t) { return ++n != fail_at; };
        const ppf::Status s = ppf::ApplyPatch(patch_path, image_path, direction, options);
        Check(s.error == ppf::Error::kWriteFailed && s.detail == "the file is unchanged",
              what + ": reports " + s.ToString());
        Check(fs::file_size(image_path) == before.size(), what + ": the old length");
        Check(Slurp(image_path) == before, what + ": the old bytes");
        Check(Entries(dir) == 2, what + ": nothing left beside the image");
      }
    }
  }
  Spit(image_path, original);
  ppf::ApplyOptions options;
  Check(ppf::ApplyPatch(patch_path, image_path, ppf::Direction::kApply, options).ok(),
        "apply without failures");
  Check(Slurp(image_path) == patched, "apply gives the patched image");
  Check(Entries(dir) == 2, "apply leaves nothing beside the image");

  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
