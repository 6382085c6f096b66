// The changed-run search's pipeline: workers, gatherer and caller (see search.h).
#include "search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "sse2.h"
#include "window.h"

namespace ppf {
namespace {

// What the search is over and how it is split.
struct Plan {
  const File& a;
  const File& b;
  std::uint64_t begin;    // the search is over [begin, begin + length) of both images
  std::uint64_t length;
  std::size_t window;     // bytes per window, a multiple of kBlock
  std::uint64_t windows;  // how many
  unsigned threads;       // workers asked for; 0: none
  std::size_t depth;      // windows the workers may be ahead of the gatherer
  bool map;

  WindowSpan Span(std::uint64_t w) const {
    return {begin + w * window,
            static_cast<std::size_t>(std::min<std::uint64_t>(window, length - w * window))};
  }
  std::uint64_t end() const { return begin + length; }
  std::uint64_t DoneAfter(std::uint64_t w) const {
    return std::min<std::uint64_t>(length, (w + 1) * window);
  }
};

}  // namespace

unsigned SearchThreads(const ScanOptions& options) {
  if (options.threads != 0) return options.threads;
  // On a single processor a worker only takes turns with the caller: it compares alone.
  const unsigned cpus = UsableProcessors();
  return cpus < 2 ? 0 : std::min(cpus, 6u);
}

namespace {

Plan MakePlan(const File& a, const File& b, std::uint64_t begin, std::uint64_t length,
              const ScanOptions& options) {
  std::size_t asked = options.window;
  if (asked == 0) {
#if defined(_WIN32)
    asked = options.map_views ? std::size_t{4} << 20 : std::size_t{2} << 20;
#else
    asked = std::size_t{2} << 20;
#endif
  }
  const std::size_t window = std::max<std::size_t>(kBlock, asked / kBlock * kBlock);
  const std::uint64_t windows = (length + window - 1) / window;
  unsigned threads = SearchThreads(options);
  if (windows < 2) threads = 0;  // not worth a thread
  return Plan{a, b, begin, length, window, windows, threads, std::max<std::size_t>(2, 2 * threads),
              options.map_views};
}

// The windows' results between the workers and the gatherer: a slot per window modulo depth,
// and the counts that keep the workers at most depth windows ahead of the gatherer.
class Board {
 public:
  explicit Board(const Plan& plan) : windows_(plan.windows), slots_(plan.depth) {}

  // Worker: the next window to compare in `w`; false when none is left or the search stops.
  bool Take(std::uint64_t* w) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto may_take = [&] {
      return stopped_ || next_ >= windows_ || next_ < taken_ + slots_.size();
    };
    if (!may_take()) {
      ++workers_waiting_;
      room_.wait(lock, may_take);
      --workers_waiting_;
    }
    if (stopped_ || next_ >= windows_) return false;
    *w = next_++;
    if (next_ == windows_ && workers_waiting_ != 0) {
      lock.unlock();
      room_.notify_all();  // none is left for those waiting
    }
    return true;
  }

  // Worker: window w's result, swapped for the buffers the slot held.
  void Put(std::uint64_t w, WindowResult* result) {
    bool wake;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[w % slots_.size()];
      slot.window = w;
      slot.ready = true;
      std::swap(slot.result, *result);
      wake = awaited_ == w;
    }
    if (wake) ready_.notify_one();
  }

  // Gatherer: waits for window w's result and swaps it into `result`, freeing the slot; false
  // when the search stops first.
  bool Get(std::uint64_t w, WindowResult* result) {
    bool wake;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Slot& slot = slots_[w % slots_.size()];
      const auto here = [&] { return stopped_ || (slot.ready && slot.window == w); };
      if (!here()) {
        awaited_ = w;
        ready_.wait(lock, here);
        awaited_ = kNoWindow;
      }
      if (!slot.ready || slot.window != w) return false;
      std::swap(slot.result, *result);
      slot.ready = false;
      taken_ = w + 1;
      wake = workers_waiting_ != 0;
    }
    if (wake) room_.notify_one();  // the slot is free for one more window
    return true;
  }

  // Everyone waiting goes on; no more windows are handed out or taken.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
  }

 private:
  static constexpr std::uint64_t kNoWindow = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t window = kNoWindow;
    bool ready = false;
    WindowResult result;
  };

  // Each side is woken only when it can go on: a worker when a slot is freed, the gatherer when
  // the window it waits for is put. Under Wine every wake is a round trip to the server, which
  // serves all the threads in turn; waking every worker at every window made 1,000 a run each.
  const std::uint64_t windows_;
  std::mutex mutex_;
  std::condition_variable room_;   // workers wait for a slot
  std::condition_variable ready_;  // the gatherer waits for its window
  std::vector<Slot> slots_;
  std::uint64_t next_ = 0;   // the next window to hand to a worker
  std::uint64_t taken_ = 0;  // windows the gatherer has taken
  std::uint64_t awaited_ = kNoWindow;  // the window the gatherer waits for
  unsigned workers_waiting_ = 0;
  bool stopped_ = false;
};

// A worker: compares the windows the board hands out until none are left.
void Work(const Plan& plan, Board& board) {
  WindowComparer comparer(plan.a, plan.b, plan.map);
  WindowResult result;
  for (std::uint64_t w; board.Take(&w);) {
    comparer.Compare(plan.Span(w), &result);
    board.Put(w, &result);
  }
}

// The worker threads, stopped and joined on every way out (a thread still joinable at its
// destruction would end the process).
class Workers {
 public:
  Workers(const Plan& plan, Board& board) : board_(board) {
    for (unsigned t = 0; t < plan.threads; ++t) {
      try {
        pool_.emplace_back([&plan, &board] { Work(plan, board); });
      } catch (const std::system_error&) {
        break;  // the workers we have will do; with none, the caller compares alone
      }
    }
  }
  ~Workers() {
    board_.Stop();
    for (std::thread& t : pool_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool empty() const { return pool_.empty(); }

 private:
  Board& board_;
  std::vector<std::thread> pool_;
};

// A batch's edges (see RunBatch): room for a batch's worth and the most one word of bits writes
// past it (its 64 edges, and the spare places of ManyEdges). On a dense pair the batches carry
// about an edge per byte from the gatherer's thread to the caller's; at 8 bytes an edge, the
// cache lines going from the one processor to the other took two thirds of the gatherer's time
// on every 2nd byte changed.
constexpr std::size_t kBatchRuns = 4096;
constexpr std::size_t kEdgeRoom = 2 * kBatchRuns + 128;
using EdgeBuffer = std::unique_ptr<std::uint32_t[]>;

EdgeBuffer NewEdgeBuffer() { return EdgeBuffer(new std::uint32_t[kEdgeRoom]); }

// Takes a batch of `n` edges (whole runs, as distances from `base`) from the front of `edges`,
// and may leave another buffer of kEdgeRoom edges in its place (the queue to the caller's thread
// keeps the one it is handed, so that no batch is copied).
using BatchHandoff = std::function<void(EdgeBuffer& edges, std::size_t n, std::uint64_t base)>;


}  // namespace

namespace detail {
namespace {

// The places of the set bits of each byte, in ascending order (then zeros), and their number.
struct BytePlaces {
  std::uint8_t at[256][8];
  std::uint8_t count[256];
};

constexpr BytePlaces MakeBytePlaces() {
  BytePlaces places{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint8_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((v >> bit & 1u) != 0) places.at[v][n++] = bit;
    }
    places.count[v] = n;
  }
  return places;
}

constexpr BytePlaces kBytePlaces = MakeBytePlaces();

}  // namespace

std::uint32_t* ManyEdgesByBytes(std::uint64_t t, std::uint32_t from, std::uint32_t* out) {
  for (int byte = 0; byte < 8; ++byte) {
    const unsigned v = static_cast<unsigned>(t >> (8 * byte)) & 0xffu;
    const std::uint32_t at8 = from + 8u * static_cast<unsigned>(byte);
    for (int k = 0; k < 8; ++k) out[k] = at8 + kBytePlaces.at[v][k];
    out += kBytePlaces.count[v];
  }
  return out;
}

#if defined(PPF_SSE2_CODE)
// The eight places of a byte widened to 32 bits in two registers, their start added, and both
// stored: what the 64-bit compiler makes of the loop above by itself, which the 32-bit builds,
// made for processors without SSE2, leave at eight loads and stores a byte.
PPF_SSE2 std::uint32_t* ManyEdgesSse2(std::uint64_t t, std::uint32_t from, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i eight = _mm_set1_epi32(8);
  __m128i at8 = _mm_set1_epi32(static_cast<int>(from));
  // A half of the word at a time, as a 32-bit processor shifts it.
  for (std::uint32_t half : {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)}) {
    for (int byte = 0; byte < 4; ++byte, half >>= 8) {
      const unsigned v = half & 0xffu;
      const __m128i places = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBytePlaces.at[v])), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_add_epi32(_mm_unpacklo_epi16(places, zero), at8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                       _mm_add_epi32(_mm_unpackhi_epi16(places, zero), at8));
      out += kBytePlaces.count[v];
      at8 = _mm_add_epi32(at8, eight);
    }
  }
  return out;
}
#endif

}  // namespace detail

namespace {

// Gathers runs into batches, as their edges, so that the bits of a dense window turn into runs
// without a branch per bit.
class Batcher {
 public:
  explicit Batcher(const BatchHandoff& handoff) : handoff_(handoff), edges_(NewEdgeBuffer()) {}

  // A run of a window (at most a window long).
  void Add(std::uint64_t offset, std::uint64_t length) {
    if (count_ == 0 || offset + length - base_ > RunBatch::kMaxSpan) Rebase(offset);
    edges_[count_] = static_cast<std::uint32_t>(offset - base_);
    edges_[count_ + 1] = static_cast<std::uint32_t>(offset + length - base_);
    count_ += 2;
    if (count_ >= 2 * kBatchRuns) Flush();
  }

  // Adds the runs of a window's bits; the window starts at `base` and has `n` bytes.
  void AddBits(std::uint64_t base, const std::uint64_t* bits, std::size_t n) {
    std::uint64_t carry = 0;  // the previous word's last bit
    bool many = false;        // the last word with edges had many of them
    for (std::size_t word = 0; word * 64 < n; ++word) {
      const std::uint64_t w = bits[word];
      // A set bit where a byte differs from the one before it: the start or end of a run.
      std::uint64_t t = w ^ ((w << 1) | carry);
      carry = w >> 63;
      if (t == 0) continue;
      const std::uint64_t at = base + word * 64;
      if (count_ == 0 || at + 64 - base_ > RunBatch::kMaxSpan) Rebase(at);
      const auto from = static_cast<std::uint32_t>(at - base_);
      std::uint32_t* out = edges_.get() + count_;
      if (many) {
        out = ManyEdges(t, from, out);
      } else {
#if UINTPTR_MAX > 0xffffffffu
        do {
          *out++ = from + static_cast<std::uint32_t>(__builtin_ctzll(t));
          t &= t - 1;
        } while (t != 0);
#else
        // A 32-bit processor has no 64-bit count of trailing zeros (the compiler calls a routine
        // for one): the word goes a half at a time.
        for (const std::uint32_t half : {from, from + 32}) {
          for (auto h = static_cast<std::uint32_t>(t); h != 0; h &= h - 1)
            *out++ = half + static_cast<std::uint32_t>(__builtin_ctz(h));
          t >>= 32;
        }
#endif
      }
      const auto count = static_cast<std::size_t>(out - edges_.get());
      many = count - count_ >= 24;
      count_ = count;
      if (count_ >= 2 * kBatchRuns) Flush();
    }
    if (count_ % 2 != 0) edges_[count_++] = static_cast<std::uint32_t>(base + n - base_);
  }

  // The edges of a word of bits with many of them (as the word before had: every 2nd or 3rd
  // byte changed; see detail::ManyEdgesByBytes). Not inlined: the loop for few edges keeps its
  // values in registers.
  __attribute__((noinline)) static std::uint32_t* ManyEdges(std::uint64_t t, std::uint32_t from,
                                                            std::uint32_t* out) {
#if defined(PPF_SSE2_CODE)
    if (HasSse2()) return detail::ManyEdgesSse2(t, from, out);
#endif
    return detail::ManyEdgesByBytes(t, from, out);
  }

  // Hands on every complete run; a run begun keeps its start for the next batch.
  void Flush() {
    if (count_ < 2) return;  // a run begun is already at the front
    const std::uint32_t begun = edges_[count_ - 1];
    handoff_(edges_, count_ - count_ % 2, base_);
    if (count_ % 2 != 0) edges_[0] = begun;
    count_ %= 2;
  }

 private:
  // Makes `at`, and up to a window past it, reachable from the batch's base: a batch that has
  // edges and cannot reach it is handed on, and the next one starts at its run begun or at `at`.
  // (A run never crosses a window's end, so a run begun is within reach.)
  void Rebase(std::uint64_t at) {
    if (count_ != 0) Flush();
    if (count_ == 0) {
      base_ = at;
    } else {
      base_ += edges_[0];
      edges_[0] = 0;
    }
  }

  const BatchHandoff& handoff_;
  EdgeBuffer edges_;
  std::size_t count_ = 0;  // edges waiting
  std::uint64_t base_ = 0;
};

// Hands each batch to a sink (the buffer it was gathered in stays the gatherer's).
BatchHandoff ToSink(const RunBatchSink& sink) {
  return [&sink](EdgeBuffer& edges, std::size_t n, std::uint64_t base) {
    sink(RunBatch{base, edges.get(), n / 2});
  };
}

// The gatherer's work: the windows' results, in order, into the batches.
class Gatherer {
 public:
  Gatherer(const Plan& plan, Batcher& batcher) : plan_(plan), batcher_(batcher) {}

  // Adds window w's result; false when its bytes could not be read.
  bool Add(std::uint64_t w, const WindowResult& result) {
    if (result.failed) return false;
    const WindowSpan span = plan_.Span(w);
    if (result.unscanned) {
      // The worker had no memory for the window's runs: compared here, by reads in small
      // pieces straight into the batches.
      constexpr std::size_t kPiece = 64 * 1024;
      return CompareByReads(plan_.a, plan_.end(), plan_.b, span.offset, span.size, kPiece,
                            piece_a_, piece_b_,
                            [&](std::uint64_t s, std::uint64_t l) { batcher_.Add(s, l); });
    }
    if (result.dense) {
      batcher_.AddBits(span.offset, result.bits.data(), span.size);
    } else {
      for (const Run32& r : result.runs) batcher_.Add(span.offset + r.start, r.length);
    }
    return true;
  }

  // Takes every window's result from the board, in order; after_window(done) after each.
  // Ends early, with no error, when after_window returns false or the board stops.
  Status TakeAll(Board& board, const std::function<bool(std::uint64_t)>& after_window) {
    WindowResult result;
    for (std::uint64_t w = 0; w < plan_.windows; ++w) {
      if (!board.Get(w, &result)) return {};
      if (!Add(w, result)) return Fail(Error::kReadFailed);
      if (!after_window(plan_.DoneAfter(w))) return {};
    }
    batcher_.Flush();
    return {};
  }

 private:
  const Plan& plan_;
  Batcher& batcher_;
  PageBuffer piece_a_, piece_b_;
};

// Batches of edges on their way from the gatherer's thread to the caller's. Each item is a
// batch (maybe empty) and the progress after it (0: none). At most kDepth items wait, in a ring
// that each side goes round on its own, with no lock: under Wine every lock the other side holds,
// and every wake, is a round trip to the server. A batch travels in the buffer it was gathered
// in, and the buffers go round with the slots: the gatherer leaves its buffer in the slot and
// takes the one there, which the caller left when it took the slot's last item. A side that has
// to wait (the gatherer on a full ring, the caller on an empty one) waits under the mutex, and is
// woken only once the other has made half the ring's worth of difference (or stopped or
// finished), not for every item.
class BatchQueue {
 public:
  struct Item {
    EdgeBuffer edges;   // null for none
    std::size_t n = 0;  // edges in it
    std::uint64_t base = 0;
    std::uint64_t done = 0;
  };

  // Gatherer: the batch of n edges at the front of `edges` (none where n is 0), at `base`,
  // exchanged for a spare buffer; false once the caller has stopped taking items.
  bool Push(EdgeBuffer& edges, std::size_t n, std::uint64_t base, std::uint64_t done) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load() == kDepth) {
      std::unique_lock<std::mutex> lock(mutex_);
      gatherer_waits_ = true;  // before the ring is looked at again (see Pop)
      room_.wait(lock, [&] { return stopped_ || tail - head_.load() <= kDepth / 2; });
      gatherer_waits_ = false;
    }
    if (stopped_) return false;
    Item& slot = ring_[tail % kDepth];
    if (n != 0) {
      if (!slot.edges) slot.edges = NewEdgeBuffer();
      slot.edges.swap(edges);
    }
    slot.n = n;
    slot.base = base;
    slot.done = done;
    tail_.store(tail + 1);
    // Seen after the store above: a caller that has not yet said it waits sees the item.
    if (caller_waits_ && tail + 1 - head_.load() >= kDepth / 2) {
      { const std::lock_guard<std::mutex> lock(mutex_); }  // the caller is in its wait
      ready_.notify_one();
    }
    return true;
  }

  // Gatherer: there will be no more items; what the search came to.
  void Finish(const Status& result, std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    failure_ = failure;
    finished_ = true;
    ready_.notify_one();
  }

  // Caller: the next item in `item` (whose old buffer goes back to the ring for the gatherer),
  // or false at the end.
  bool Pop(Item* item) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load() == head) {
      std::unique_lock<std::mutex> lock(mutex_);
      caller_waits_ = true;  // before the ring is looked at again (see Push)
      ready_.wait(lock, [&] { return finished_ || tail_.load() - head >= kDepth / 2; });
      caller_waits_ = false;
      if (tail_.load() == head) return false;  // finished, and every item taken
    }
    Item& slot = ring_[head % kDepth];
    item->edges.swap(slot.edges);
    item->n = slot.n;
    item->base = slot.base;
    item->done = slot.done;
    head_.store(head + 1);
    if (gatherer_waits_ && tail_.load() - (head + 1) <= kDepth / 2) {
      { const std::lock_guard<std::mutex> lock(mutex_); }  // the gatherer is in its wait
      room_.notify_one();
    }
    return true;
  }

  // Caller: takes no more items; a gatherer waiting for room goes on.
  void Stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

  // Once Pop has returned false.
  Status result() const { return result_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  // A power of 2, as the counts wrap around. On every 2nd byte changed, 16 items had each side
  // wait about 900 times a run, and under Wine 64 took a fifth off the whole run; their buffers
  // take 2 MiB.
  static constexpr std::size_t kDepth = 64;
  Item ring_[kDepth];
  // Items pushed and taken; apart, as each side writes its own. Sequentially consistent, with
  // the flags below: a side that says it waits and then looks at the ring, and a side that
  // moves its count and then looks at the flag, cannot both miss the other.
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::atomic<bool> gatherer_waits_{false};
  std::atomic<bool> caller_waits_{false};
  std::atomic<bool> stopped_{false};
  bool finished_ = false;  // under the mutex
  Status result_;
  std::exception_ptr failure_;
};

// The gatherer's thread: gathers into the queue until the windows are done or the caller
// stops, then finishes the queue with what it came to (an exception included). Stopped and
// joined on every way out, before the workers it waits for.
class GathererThread {
 public:
  // Throws std::system_error where the system gives no thread.
  GathererThread(const Plan& plan, Board& board, BatchQueue& queue)
      : board_(board), queue_(queue), thread_([&plan, &board, &queue] { Run(plan, board, queue); }) {}
  ~GathererThread() {
    queue_.Stop();
    board_.Stop();
    thread_.join();
  }
  GathererThread(const GathererThread&) = delete;
  GathererThread& operator=(const GathererThread&) = delete;

 private:
  static void Run(const Plan& plan, Board& board, BatchQueue& queue) {
    Status s;
    std::exception_ptr failure;
    try {
      // Once the caller has stopped, the pushes fail and the gatherer soon ends.
      const BatchHandoff to_queue = [&](EdgeBuffer& edges, std::size_t n, std::uint64_t base) {
        queue.Push(edges, n, base, 0);
      };
      Batcher batcher(to_queue);
      Gatherer gatherer(plan, batcher);
      EdgeBuffer none;
      s = gatherer.TakeAll(board, [&](std::uint64_t done) { return queue.Push(none, 0, 0, done); });
    } catch (...) {
      failure = std::current_exception();
    }
    queue.Finish(s, failure);
  }

  Board& board_;
  BatchQueue& queue_;
  std::thread thread_;
};

// The caller's part: every batch to the sink and the progress to `progress`, until the
// gatherer finishes; what it came to. An exception of the sink or the progress callback passes
// through (the owners of the threads then stop them).
Status HandOn(const Plan& plan, BatchQueue& queue, const RunBatchSink& sink,
              const Progress& progress) {
  BatchQueue::Item item;
  while (queue.Pop(&item)) {
    if (item.n != 0) sink(RunBatch{item.base, item.edges.get(), item.n / 2});
    if (item.done != 0 && progress) progress(item.done, plan.length);
  }
  if (queue.failure()) std::rethrow_exception(queue.failure());
  return queue.result();
}

// A file cut short while it was mapped reads as zeros from its new end to the end of that
// page, where a read would have failed: so the search ends by asking that both still hold what
// was compared.
Status StillWhole(const Plan& plan) {
  if (!plan.a.HoldsAtLeast(plan.end()) || !plan.b.HoldsAtLeast(plan.end()))
    return Fail(Error::kReadFailed);
  return {};
}

// Every role on the caller's thread: each window compared, then gathered into the sink.
Status SearchAlone(const Plan& plan, const RunBatchSink& sink, const Progress& progress) {
  WindowComparer comparer(plan.a, plan.b, plan.map);
  WindowResult result;
  const BatchHandoff to_sink = ToSink(sink);
  Batcher batcher(to_sink);
  Gatherer gatherer(plan, batcher);
  for (std::uint64_t w = 0; w < plan.windows; ++w) {
    comparer.Compare(plan.Span(w), &result);
    if (!gatherer.Add(w, result)) return Fail(Error::kReadFailed);
    if (progress) progress(plan.DoneAfter(w), plan.length);
  }
  batcher.Flush();
  return StillWhole(plan);
}

}  // namespace

Status FindChangedRunBatches(const File& a, const File& b, std::uint64_t length,
                             const RunBatchSink& sink, const Progress& progress,
                             const ScanOptions& options) {
  if (length == 0) return {};
  const Plan plan = MakePlan(a, b, 0, length, options);
  if (plan.threads == 0) return SearchAlone(plan, sink, progress);

  Board board(plan);
  Workers workers(plan, board);
  if (workers.empty()) return SearchAlone(plan, sink, progress);
  BatchQueue queue;
  std::optional<GathererThread> gatherer;
  try {
    gatherer.emplace(plan, board, queue);
  } catch (const std::system_error&) {
    // No thread for the gatherer: its work runs here, between the sink's calls.
    const BatchHandoff to_sink = ToSink(sink);
    Batcher batcher(to_sink);
    Gatherer here(plan, batcher);
    const Status s = here.TakeAll(board, [&](std::uint64_t done) {
      if (progress) progress(done, plan.length);
      return true;
    });
    return s.ok() ? StillWhole(plan) : s;
  }
  const Status s = HandOn(plan, queue, sink, progress);
  return s.ok() ? StillWhole(plan) : s;
}

Status FindChangedRunBatchesBetween(const File& a, const File& b, std::uint64_t begin,
                                    std::uint64_t end, const RunBatchSink& sink,
                                    const ScanOptions& options) {
  if (end <= begin) return {};
  return SearchAlone(MakePlan(a, b, begin, end - begin, options), sink, {});
}

}  // namespace ppf
