// The changed-run search's entries beside the pipeline (search.cpp): runs one at a time, joined
// across window borders, and a stretch compared on the calling thread.
#include "ppf/scan.h"

#include <algorithm>
#include <cstdint>

#include "window.h"

namespace ppf {

Status FindChangedRunsInStretch(const File& a, std::uint64_t a_length, const File& b,
                                std::uint64_t begin, std::uint64_t end, const RunSink& sink,
                                const Progress& progress) {
  constexpr std::size_t kPiece = 1 << 20;
  PageBuffer old_bytes, new_bytes;
  for (std::uint64_t at = begin; at < end;) {
    const std::uint64_t n = std::min<std::uint64_t>(kPiece, end - at);
    if (!CompareByReads(a, a_length, b, at, n, kPiece, old_bytes, new_bytes, sink))
      return Fail(Error::kReadFailed);
    at += n;
    if (progress) progress(at, end);
  }
  return {};
}

Status FindChangedRuns(const File& a, const File& b, std::uint64_t length, const RunSink& sink,
                       const Progress& progress, const ScanOptions& options) {
  // Joins the pieces of a run that crosses a window border.
  std::uint64_t offset = 0, run_length = 0;
  const RunBatchSink batches = [&](const RunBatch& batch) {
    for (std::size_t i = 0; i < batch.count; ++i) {
      const std::uint64_t begin = batch.begin(i), end = batch.end(i);
      if (run_length != 0 && begin == offset + run_length) {
        run_length += end - begin;
        continue;
      }
      if (run_length != 0) sink(offset, run_length);
      offset = begin;
      run_length = end - begin;
    }
  };
  const Status s = FindChangedRunBatches(a, b, length, batches, progress, options);
  if (s.ok() && run_length != 0) sink(offset, run_length);
  return s;
}

}  // namespace ppf
