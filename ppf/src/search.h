// The changed-run search's pipeline (FindChangedRunBatches), in three roles, each with one
// thing it hands to the next:
//
//   workers   (up to 6 threads) take the windows in turn, at most `depth` ahead of the gatherer,
//             compare each (window.h: in mapped views or read buffers) and leave its result, a
//             list of runs or one bit per byte, in the window's slot of the Board;
//   gatherer  (a thread of its own) takes the results from the Board in window order, turns them
//             into batches of run edges (Batcher) and puts each batch, and the progress after each
//             window, into the BatchQueue (a ring of 64 items without a lock; a side that
//             waits is woken once the other has made half the ring's worth of difference);
//   caller    (the thread that called) takes the items from the queue and hands them to the sink
//             and the progress callback: the caller's code runs on its thread alone.
//
// Only the workers touch the images' bytes (and the gatherer, reading a window the workers had
// no memory for), so only their reads of views are guarded. Roles fold onto fewer threads when
// the search is too short for threads, the process has one processor, or the system gives no
// more: the gatherer's work then runs on the caller's thread, and without workers the caller
// compares the windows itself. The caller's stopping (its sink or progress throwing) stops the
// gatherer and then the workers; every thread is joined before the search returns.
#pragma once

#include <cstdint>

#include "ppf/scan.h"
#include "sse2.h"

namespace ppf {

// The processors this process may run on (one implementation per platform).
unsigned UsableProcessors();

// The workers the search takes at most: `options.threads`, else up to 6 of the usable
// processors, none on a single one.
unsigned SearchThreads(const ScanOptions& options);

namespace detail {

// The edges of runs in a word of bits, one per byte where it differs from the byte before
// (`t`, bit i for the byte at from + i), written in ascending order from `out` on; returns the
// end of those written. A byte of them at a time, each written as eight places whether it has
// them or not, the next byte's overwriting those it has not: up to 64 places past `out` are
// written. Taking one edge after the other would wait for each to be cleared from the word. With
// SSE2 where the processor has it (HasSse2 in sse2.h), else a byte at a time; both are here for
// the tests, which hold them to a plain loop.
std::uint32_t* ManyEdgesByBytes(std::uint64_t t, std::uint32_t from, std::uint32_t* out);
#if defined(PPF_SSE2_CODE)
std::uint32_t* ManyEdgesSse2(std::uint64_t t, std::uint32_t from, std::uint32_t* out);
#endif

}  // namespace detail

}  // namespace ppf
