// Throughput of the record packer on regular change patterns, the previous packer and the
// current one side by side in one run, with a feed-only baseline (the cost of producing the
// runs, which both pay). No files: the runs are generated.
//
//   packer_bench [MiB of image, default 64] [repetitions, default 3] [pattern|all] [which]
//   which: both (default); current, previous or feed: that alone, for measuring peak memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ppf/packer.h"
#include "previous_packer.h"

namespace {

using Add = std::function<void(std::uint64_t, std::uint64_t)>;

struct Pattern {
  const char* name;
  std::uint64_t period;   // 0: random
  std::uint64_t changed;  // bytes changed at the start of each period
};

const Pattern kPatterns[] = {
    {"every 2 bytes", 2, 1},   {"every 3 bytes", 3, 1},        {"every 16 bytes", 16, 1},
    {"every 300 bytes", 300, 1}, {"5 changed, 2 unchanged", 7, 5}, {"random vs random", 0, 0},
};

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Calls add for every changed run within [begin, end), cut at both ends. Template so that the
// baseline and both packers get the same inlined loop.
// The unchanged bytes of two random images (each byte equal with probability 1/256), made once.
std::vector<std::uint64_t> g_equal;

void MakeRandomPair(std::uint64_t n) {
  g_equal.clear();
  for (std::uint64_t i = 0; i < n; i += 8) {
    const std::uint64_t bits = Mix(i);
    for (std::uint64_t b = 0; b < 8 && i + b < n; ++b) {
      if (((bits >> (8 * b)) & 0xff) == 0) g_equal.push_back(i + b);
    }
  }
}

template <typename F>
void Runs(const Pattern& p, std::uint64_t begin, std::uint64_t end, F&& add) {
  if (p.period == 0) {
    std::uint64_t run = begin;
    auto it = std::lower_bound(g_equal.begin(), g_equal.end(), begin);
    for (; it != g_equal.end() && *it < end; ++it) {
      if (*it > run) add(run, *it - run);
      run = *it + 1;
    }
    if (end > run) add(run, end - run);
    return;
  }
  std::uint64_t at = begin - begin % p.period;
  for (; at < end; at += p.period) {
    const std::uint64_t s = std::max(at, begin), e = std::min(at + p.changed, end);
    if (e > s) add(s, e - s);
  }
}

// The least record bytes, by a plain per-byte sliding-window minimum over the whole image:
// independent of the packer's runs, plateaus and nodes, and fast enough for large images.
std::uint64_t OptimumBytes(const Pattern& p, std::uint64_t n) {
  std::vector<unsigned char> required(n, 0);
  Runs(p, 0, n, [&](std::uint64_t o, std::uint64_t l) {
    std::fill(required.begin() + o, required.begin() + o + l, 1);
  });
  required[n - 1] = 1;
  // best(i) = least bytes covering every required byte before i; g(j) = best(j) - j.
  std::vector<std::pair<std::uint64_t, std::int64_t>> ring(512);  // (j, g(j)), g rising
  std::size_t front = 0, back = 0;
  std::int64_t best = 0;
  for (std::uint64_t i = 1; i <= n; ++i) {
    const std::int64_t g = best - static_cast<std::int64_t>(i - 1);
    while (back > front && ring[(back - 1) & 511].second >= g) --back;
    ring[back++ & 511] = {i - 1, g};
    while (ring[front & 511].first + 255 < i) ++front;
    if (required[i - 1]) best = 9 + static_cast<std::int64_t>(i) + ring[front & 511].second;
  }
  return static_cast<std::uint64_t>(best);
}

struct Result {
  double seconds;
  std::uint64_t bytes;
  std::uint64_t rescans;
};

Result TimeBaseline(const Pattern& p, std::uint64_t n) {
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t sum = 0;
  Runs(p, 0, n, [&](std::uint64_t o, std::uint64_t l) { sum += o ^ l; });
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), sum & 1, 0};
}

// The runs of [begin, end) in batches of 4096, as the patch creator hands them on (each batch's
// edges as distances from its first run's start; the bench's images are far shorter than 4 GiB).
void InBatches(const Pattern& p, std::uint64_t begin, std::uint64_t end,
               const ppf::RecordPacker::RunBatchSink& add) {
  std::vector<std::uint32_t> edges;
  edges.reserve(2 * 4096);
  std::uint64_t base = 0;
  const auto hand_on = [&] {
    add(ppf::RunBatch{base, edges.data(), edges.size() / 2});
    edges.clear();
  };
  Runs(p, begin, end, [&](std::uint64_t o, std::uint64_t l) {
    if (edges.empty()) base = o;
    edges.push_back(static_cast<std::uint32_t>(o - base));
    edges.push_back(static_cast<std::uint32_t>(o + l - base));
    if (edges.size() == 2 * 4096) hand_on();
  });
  if (!edges.empty()) hand_on();
}

Result TimeCurrent(const Pattern& p, std::uint64_t n) {
  std::uint64_t rescans = 0, records = 0;
  const auto t0 = std::chrono::steady_clock::now();
  ppf::RecordPacker packer(
      false, [&](std::uint64_t, std::uint32_t) { ++records; },
      [&](std::uint64_t b, std::uint64_t e, const ppf::RecordPacker::RunBatchSink& add) {
        ++rescans;
        InBatches(p, b, e, add);
        return true;
      });
  InBatches(p, 0, n, [&](const ppf::RunBatch& batch) { packer.AddChangedRuns(batch); });
  packer.Finish(n);
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), packer.EmittedBytes(), rescans};
}

Result TimePrevious(const Pattern& p, std::uint64_t n) {
  std::uint64_t records = 0;
  const auto t0 = std::chrono::steady_clock::now();
  previous::PreviousPacker packer(false, [&](std::uint64_t, std::uint32_t) { ++records; });
  Runs(p, 0, n, [&](std::uint64_t o, std::uint64_t l) { packer.AddChangedRun(o, l); });
  packer.Finish(n);
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), packer.EmittedBytes(), 0};
}

Result Median(std::vector<Result> v) {
  std::sort(v.begin(), v.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "all";
  const std::string which = argc > 4 ? argv[4] : "both";
  const std::uint64_t n = mib << 20;
  if (only == "all" || only == "random vs random") MakeRandomPair(n);

  std::printf("record packer, %llu MiB image, median of %d interleaved runs, one thread\n\n",
              static_cast<unsigned long long>(mib), reps);
  std::printf("%-24s %11s %9s | %9s %9s %7s | %8s %8s | %12s %12s %12s %7s\n", "pattern",
              "runs", "feed ms", "prev ms", "now ms", "speedup", "prev MB/s", "now MB/s",
              "optimum", "prev bytes", "now bytes", "rescans");
  for (const Pattern& p : kPatterns) {
    if (only != "all" && only != p.name) continue;
    std::uint64_t runs = 0;
    Runs(p, 0, n, [&](std::uint64_t, std::uint64_t) { ++runs; });
    const std::uint64_t optimum = which == "both" ? OptimumBytes(p, n) : 0;
    std::vector<Result> base, prev, now;
    for (int r = 0; r < reps; ++r) {
      base.push_back(TimeBaseline(p, n));
      if (which == "both" || which == "previous") prev.push_back(TimePrevious(p, n));
      if (which == "both" || which == "current") now.push_back(TimeCurrent(p, n));
    }
    const Result b = Median(base);
    const Result pr = prev.empty() ? Result{0, 0, 0} : Median(prev);
    const Result nw = now.empty() ? Result{0, 0, 0} : Median(now);
    auto mbs = [&](double s) { return s > 0 ? n / s / 1e6 : 0.0; };
    std::printf(
        "%-24s %11llu %9.1f | %9.1f %9.1f %6.1fx | %8.0f %8.0f | %12llu %12llu %12llu %7llu\n",
        p.name, static_cast<unsigned long long>(runs), b.seconds * 1e3, pr.seconds * 1e3,
        nw.seconds * 1e3, nw.seconds > 0 ? pr.seconds / nw.seconds : 0.0, mbs(pr.seconds),
        mbs(nw.seconds), static_cast<unsigned long long>(optimum),
        static_cast<unsigned long long>(pr.bytes),
                static_cast<unsigned long long>(nw.bytes),
                static_cast<unsigned long long>(nw.rescans));
  }
  return 0;
}
