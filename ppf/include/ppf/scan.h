// Finding the runs of bytes that differ between two images of equal length. The images are
// compared a window at a time (memcmp on blocks, then a word-wise search inside a block that
// differs; a window with very many runs as one bit per byte instead), by a few worker threads
// that run ahead of the caller, so that reading and comparing overlap with whatever the caller
// does with the runs. Memory stays bounded whatever the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ppf/error.h"
#include "ppf/file.h"
#include "ppf/runs.h"

namespace ppf {

// Called now and then with the bytes done so far and the total. May be empty.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Receives each maximal run of differing bytes [offset, offset + length), in ascending order,
// on the calling thread.
using RunSink = std::function<void(std::uint64_t offset, std::uint64_t length)>;

struct ScanOptions {
  unsigned threads = 0;                // workers; 0 picks up to 6 from the usable processors
  // Bytes per work item (rounded down to 4 KiB); 0 picks by how the windows are compared. Read
  // windows are 2 MiB: smaller ones cost more calls, and larger ones only more memory (two
  // buffers a worker). Mapped views are larger on Windows, where mapping and unmapping a
  // window's views costs far more (under Wine three round trips to the server and three mmap
  // calls a view: a fifth of the whole run on 2 MiB windows). Not larger still: the views' pages
  // count in the process's working set, and 8 MiB windows gain little more.
  std::size_t window = 0;
  // Default: false, the windows are read into buffers with positional reads. True: they are
  // compared in read-only views of the files mapped into memory, without a copy (on Windows,
  // and on POSIX in 64-bit builds; elsewhere the windows are read). A view of a file cut short
  // by another program, or whose page the system cannot supply (a hole on a full volume, a
  // failing drive), faults instead of failing a read; to take that fault, the first search
  // with views installs a process-wide handler, left in place until the process ends: for
  // SIGBUS on POSIX (sigaction; a SIGBUS that is not a guarded read of a view goes on to the
  // handler that was there before, or ends the process as by default), and a vectored
  // exception handler, first in line, on Windows (an in-page error or access violation that is
  // not a guarded read of a view goes on to the next handler). A window whose view faulted is
  // read again, so the fault fails the search only where the read fails too. A program that
  // installs such handlers of its own after the first search must pass the fault on.
  bool map_views = false;
};

// Compares the first `length` bytes of `a` and `b` (both at least that long).
// Errors: kReadFailed (with the path left empty; the caller knows the files).
Status FindChangedRuns(const File& a, const File& b, std::uint64_t length, const RunSink& sink,
                       const Progress& progress, const ScanOptions& options = {});

// The same search, with the runs handed on in batches: the way to take millions of runs.
Status FindChangedRunBatches(const File& a, const File& b, std::uint64_t length,
                             const RunBatchSink& sink, const Progress& progress,
                             const ScanOptions& options = {});

// The same search over the stretch [begin, end) of the two images (both at least `end` long), on
// the calling thread alone (`options.threads` is not taken), with no progress. The runs come in
// batches as from FindChangedRunBatches.
Status FindChangedRunBatchesBetween(const File& a, const File& b, std::uint64_t begin,
                                    std::uint64_t end, const RunBatchSink& sink,
                                    const ScanOptions& options = {});

// The same search over the stretch [begin, end) of the two images, on the calling thread, where
// `a` holds only its first `a_length` bytes and counts as zeros past them (an original extended
// with zeros to the modified image's length). A run that crosses one of the windows it reads
// may come in pieces that touch. Errors: kReadFailed (with the path left empty).
Status FindChangedRunsInStretch(const File& a, std::uint64_t a_length, const File& b,
                                std::uint64_t begin, std::uint64_t end, const RunSink& sink,
                                const Progress& progress = {});

}  // namespace ppf
