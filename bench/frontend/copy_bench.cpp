// Prints how fast a job builds its working copy beside cp copying the same file, and the peak
// resident memory of the front-end while it does. Not a test: a figure to watch.
//   core_copy_bench [MiB]   (default 1024; the files go to $TMPDIR or /tmp)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drovane/form1.h"
#include "support/form_harness.h"

using drovane::Control;
using namespace drovane::testing;

namespace {

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteLarge(const std::string& path, std::size_t mib, std::uint32_t seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const auto piece = RandomBytes(1 << 20, seed);
  for (std::size_t i = 0; i < mib; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  FormHarness h;
  const std::string original = h.dir / "orig.map";
  const std::string modified = h.dir / "mod.map";
  WriteLarge(original, mib, 1);
  WriteLarge(modified, mib + 1, 2);  // one MiB longer: a zero tail to add
  const std::string copy = h.dir / "cp.copy";
  const std::string cp = "cp " + original + " " + copy;

  // Warm the page cache for both, then take the best of three of each.
  std::system(cp.c_str());
  double best_cp = 1e9, best_job = 1e9;
  for (int round = 0; round < 3; ++round) {
    best_cp = std::min(best_cp, Seconds([&] { std::system(cp.c_str()); }));
    best_job = std::min(best_job, Seconds([&] {
                          h.SetPaths(original, modified);
                          h.form.Make_Click();
                        }));
    h.system.processes.back()->ended = true;
    h.system.processes.back()->exit_code = 0;
    h.TickUntilComplete();
    h.TickUntilClean();
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("file size           %zu MiB\n", mib);
  std::printf("cp                  %.3f s  (%.0f MiB/s)\n", best_cp, mib / best_cp);
  std::printf("working copy        %.3f s  (%.0f MiB/s)\n", best_job, mib / best_job);
  std::printf("speed ratio         %.2f of cp\n", best_cp / best_job);
  std::printf("peak resident       %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
