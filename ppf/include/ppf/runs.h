// Changed runs in batches, as the changed-run search hands them to the record packer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ppf {

// A batch of runs in ascending order: run i is [begin(i), end(i)), never empty. Runs that touch
// may come as separate pieces (a run that crosses a window border does). The edges are kept as
// distances from the batch's base, in 32 bits: dense changes give about one edge per byte, and
// batches half the size of 64-bit positions cost half the memory traffic between the thread
// that makes them and the one that takes them.
struct RunBatch {
  // The farthest an edge lies from the base.
  static constexpr std::uint64_t kMaxSpan = 0xffffffffu;

  std::uint64_t base = 0;
  const std::uint32_t* edges = nullptr;  // 2 * count distances from base
  std::size_t count = 0;                 // runs

  std::uint64_t begin(std::size_t i) const { return base + edges[2 * i]; }
  std::uint64_t end(std::size_t i) const { return base + edges[2 * i + 1]; }
};

// Receives the runs a batch at a time, on the calling thread.
using RunBatchSink = std::function<void(const RunBatch& batch)>;

// Hands runs given as positions, run i being [edges[2i], edges[2i+1]) (in ascending order,
// never empty), to the sink as batches of up to 512 runs; a run longer than a batch can reach
// comes as adjacent pieces.
inline void HandOnAsBatches(const std::uint64_t* edges, std::size_t count,
                            const RunBatchSink& sink) {
  constexpr std::size_t kRuns = 512;
  std::uint32_t batch[2 * kRuns];
  std::size_t n = 0;
  std::uint64_t base = 0;
  const auto hand_on = [&] {
    if (n != 0) sink(RunBatch{base, batch, n});
    n = 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t begin = edges[2 * i];
    const std::uint64_t end = edges[2 * i + 1];
    while (begin < end) {
      if (n == kRuns || (n != 0 && end - base > RunBatch::kMaxSpan)) hand_on();
      if (n == 0) base = begin;
      const std::uint64_t stop = std::min(end, base + RunBatch::kMaxSpan);
      batch[2 * n] = static_cast<std::uint32_t>(begin - base);
      batch[2 * n + 1] = static_cast<std::uint32_t>(stop - base);
      ++n;
      begin = stop;
    }
  }
  hand_on();
}

}  // namespace ppf
