// The changed-run search: worker threads compare windows of the two images ahead of the caller;
// the caller takes their results in order and joins runs that cross window borders.
#include "ppf/scan.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mapped.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ppf {
namespace {

constexpr std::size_t kBlock = 4096;

// The processors this process may run on: fewer than the machine has when it is pinned to some.
unsigned UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t Word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// First i in [i, end) where the buffers differ, or end.
inline std::size_t FirstDiff(const unsigned char* a, const unsigned char* b, std::size_t i,
                             std::size_t end) {
  while (i + 8 <= end && Word(a + i) == Word(b + i)) i += 8;
  while (i < end && a[i] == b[i]) ++i;
  return i;
}

// First i in [i, end) where the buffers agree, or end.
inline std::size_t FirstSame(const unsigned char* a, const unsigned char* b, std::size_t i,
                             std::size_t end) {
  while (i + 8 <= end) {
    const std::uint64_t x = Word(a + i) ^ Word(b + i);
    if (((x - kOnes) & ~x & kHighs) != 0) break;  // some byte of x is zero
    i += 8;
  }
  while (i < end && a[i] != b[i]) ++i;
  return i;
}

// Whether the n bytes at a and b are the same. Where the C library is glibc its memcmp is as
// fast as it gets; the Windows runtimes' memcmp (Wine's above all) compares a byte at a time, a
// third of the whole run there, so on Windows the blocks are compared here: 16 bytes at a time
// where the processor has SSE2 (the 32-bit build does not assume it), else 4.
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
__attribute__((target("sse2"))) bool SameBytesSse2(const unsigned char* a,
                                                   const unsigned char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + i);
    const __m128i d = _mm_or_si128(
        _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(pa), _mm_loadu_si128(pb)),
                     _mm_xor_si128(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1))),
        _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2)),
                     _mm_xor_si128(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool SameBytesWords(const unsigned char* a, const unsigned char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint32_t w[8];
    std::memcpy(w, a + i, 16);
    std::memcpy(w + 4, b + i, 16);
    if (((w[0] ^ w[4]) | (w[1] ^ w[5]) | (w[2] ^ w[6]) | (w[3] ^ w[7])) != 0) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  static const bool sse2 = __builtin_cpu_supports("sse2");
  return sse2 ? SameBytesSse2(a, b, n) : SameBytesWords(a, b, n);
}
#else
inline bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  return std::memcmp(a, b, n) == 0;
}
#endif

// Calls on_run(start, length) for every run in [0, n); returns false as soon as on_run does.
template <typename OnRun>
bool ScanBuffers(const unsigned char* a, const unsigned char* b, std::size_t n, OnRun&& on_run) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t block_end = std::min(n, i + kBlock);
    if (SameBytes(a + i, b + i, block_end - i)) {
      i = block_end;
      continue;
    }
    while (i < block_end) {
      i = FirstDiff(a, b, i, block_end);
      if (i == block_end) break;
      const std::size_t j = FirstSame(a, b, i, n);
      if (!on_run(i, j - i)) return false;
      i = j;
    }
  }
  return true;
}

// A buffer that starts on a page boundary. The kernel copies file data into such a buffer
// several times faster than into one that starts a few bytes past a boundary, which is where a
// plain heap allocation of this size lands.
class PageBuffer {
 public:
  static constexpr std::size_t kPage = 4096;
  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }
  void resize(std::size_t n) {
    if (n <= size_) return;
    // Written once here, so that every page is the buffer's own before the first read: Wine
    // probes a read's buffer before it reads, and a probe of a fresh page maps the shared
    // zero page, which the read must then replace, a second fault with a flush of every
    // thread's page tables.
    storage_.reset(new unsigned char[n + kPage]());
    const auto raw = reinterpret_cast<std::uintptr_t>(storage_.get());
    data_ = storage_.get() + ((kPage - raw % kPage) % kPage);
    size_ = n;
  }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A window of both images: views of the files where they can be mapped (compared where they lie
// in the page cache, no copy), else a pair of buffers filled by positional reads. The bytes of
// a view may only be touched under a guard (see Guarded); a fault there is a read error, as a
// read of a file cut short would be.
class WindowReader {
 public:
  WindowReader(const File& a, const File& b, bool map)
      : a_(a), b_(b), map_(map && CanMapViews()) {}

  bool Load(std::uint64_t offset, std::size_t n, const unsigned char** pa,
            const unsigned char** pb) {
    if (map_ && view_a_.Map(a_, offset, n) && view_b_.Map(b_, offset, n)) {
      *pa = view_a_.data();
      *pb = view_b_.data();
      return true;
    }
    view_a_.Unmap();
    view_b_.Unmap();
    copy_a_.resize(n);
    copy_b_.resize(n);
    if (!a_.ReadAt(offset, copy_a_.data(), n) || !b_.ReadAt(offset, copy_b_.data(), n))
      return false;
    *pa = copy_a_.data();
    *pb = copy_b_.data();
    return true;
  }

 private:
  const File& a_;
  const File& b_;
  const bool map_;
  MappedView view_a_, view_b_;
  PageBuffer copy_a_, copy_b_;
};

struct Run32 {
  std::uint32_t start;
  std::uint32_t length;
};

// One bit per byte of a window, set where the images differ (bit i % 64 of word i / 64).
void MarkDifferences(const unsigned char* a, const unsigned char* b, std::size_t n,
                     std::uint64_t* bits) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w = 0;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16 * part));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * part));
      const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      w |= static_cast<std::uint64_t>(~same & 0xffffu) << (16 * part);
    }
#else
    for (int part = 0; part < 8; ++part) {
      const std::uint64_t x = Word(a + i + 8 * part) ^ Word(b + i + 8 * part);
      // The high bit of each byte of t is set where that byte of x is not zero; the multiply
      // gathers the eight high bits into the top byte, byte 0 lowest.
      const std::uint64_t t = (x | ((x & ~kHighs) + ~kHighs)) & kHighs;
      w |= ((t >> 7) * 0x0102040810204080ull >> 56) << (8 * part);
    }
#endif
    bits[i / 64] = w;
  }
  if (i < n) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; i + j < n; ++j)
      if (a[i + j] != b[i + j]) w |= std::uint64_t{1} << j;
    bits[i / 64] = w;
  }
}

// One window's result: its runs, or for a "dense" window (more runs than kMaxRuns) the bits of
// MarkDifferences, so that no result grows with the number of runs. A window with neither
// (no memory for the bits) the caller scans again itself.
struct Slot {
  std::uint64_t window = ~std::uint64_t{0};
  bool ready = false;
  bool dense = false;
  bool failed = false;
  std::vector<Run32> runs;
  std::vector<std::uint64_t> bits;
};

constexpr std::size_t kMaxRuns = 32 * 1024;

// Calls f when it goes out of scope.
template <typename F>
struct AtExit {
  F& f;
  ~AtExit() { f(); }
};

// Gathers runs into batches for the sink, as their edges, so that the bits of a dense window
// turn into runs without a branch per bit.
class Batcher {
 public:
  explicit Batcher(const RunBatchSink& sink) : sink_(sink), edges_(2 * kBatch + 128) {}

  void Add(std::uint64_t offset, std::uint64_t length) {
    edges_[count_] = offset;
    edges_[count_ + 1] = offset + length;
    count_ += 2;
    if (count_ >= 2 * kBatch) Flush();
  }

  // Adds the runs of a window's bits; the window starts at `base` and has `n` bytes.
  void AddBits(std::uint64_t base, const std::uint64_t* bits, std::size_t n) {
    std::uint64_t carry = 0;  // the previous word's last bit
    for (std::size_t word = 0; word * 64 < n; ++word) {
      const std::uint64_t w = bits[word];
      // A set bit where a byte differs from the one before it: the start or end of a run.
      std::uint64_t t = w ^ ((w << 1) | carry);
      carry = w >> 63;
      if (t == 0) continue;
      const std::uint64_t at = base + word * 64;
      std::uint64_t* out = edges_.data() + count_;
      do {
        *out++ = at + static_cast<unsigned>(__builtin_ctzll(t));
        t &= t - 1;
      } while (t != 0);
      count_ = static_cast<std::size_t>(out - edges_.data());
      if (count_ >= 2 * kBatch) Flush();
    }
    if (count_ % 2 != 0) edges_[count_++] = base + n;  // a run up to the window's end
  }

  // Hands on every complete run; a run begun keeps its start for the next batch.
  void Flush() {
    if (count_ >= 2) sink_(edges_.data(), count_ / 2);
    if (count_ % 2 != 0) edges_[0] = edges_[count_ - 1];
    count_ %= 2;
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  const RunBatchSink& sink_;
  std::vector<std::uint64_t> edges_;
  std::size_t count_ = 0;  // edges waiting
};

// Batches of edges on their way from the thread that gathers them to the caller's thread, which
// hands them to the sink: so that turning dense windows into runs overlaps with what the sink
// does with them. Each item is a batch (maybe empty) and the progress after it (0: none). At
// most kDepth items wait; their buffers are used again.
class BatchQueue {
 public:
  struct Item {
    std::vector<std::uint64_t> edges;
    std::uint64_t done = 0;
  };

  // Gatherer: false once the caller has stopped taking items.
  bool Push(const std::uint64_t* edges, std::size_t n, std::uint64_t done) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stopped_ || items_.size() < kDepth; });
      if (stopped_) return false;
      if (!spare_.empty()) {
        item.edges.swap(spare_.back());
        spare_.pop_back();
      }
    }
    item.edges.assign(edges, edges + n);
    item.done = done;
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }

  // Gatherer: there will be no more items; what the search came to.
  void Finish(const Status& result, std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    result_ = result;
    failure_ = failure;
    ready_.notify_one();
  }

  // Caller: the next item in `item` (whose old buffer is kept for later), or false at the end.
  bool Pop(Item* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (item->edges.capacity() != 0) {
      spare_.emplace_back();
      spare_.back().swap(item->edges);
    }
    ready_.wait(lock, [&] { return finished_ || !items_.empty(); });
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return true;
  }

  // Caller: takes no more items; a gatherer waiting for room goes on.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

  Status result() const { return result_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  static constexpr std::size_t kDepth = 16;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Item> items_;
  std::vector<std::vector<std::uint64_t>> spare_;
  bool stopped_ = false;
  bool finished_ = false;
  Status result_;
  std::exception_ptr failure_;
};

// A file cut short while it was mapped reads as zeros from its new end to the end of that
// page, where a read would have failed: so the search ends by asking that both still hold what
// was compared.
Status StillWhole(const File& a, const File& b, std::uint64_t length) {
  if (!a.HoldsAtLeast(length) || !b.HoldsAtLeast(length)) return Fail(Error::kReadFailed);
  return {};
}

}  // namespace

void FindRunsInBuffers(const unsigned char* a, const unsigned char* b, std::size_t n,
                       const std::function<void(std::size_t, std::size_t)>& on_run) {
  ScanBuffers(a, b, n, [&](std::size_t s, std::size_t l) {
    on_run(s, l);
    return true;
  });
}

Status FindChangedRunsInStretch(const File& a, std::uint64_t a_length, const File& b,
                                std::uint64_t begin, std::uint64_t end, const RunSink& sink,
                                const Progress& progress) {
  constexpr std::size_t kWindow = 1 << 20;
  if (begin >= end) return {};
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, end - begin));
  PageBuffer old_bytes, new_bytes;
  old_bytes.resize(size);
  new_bytes.resize(size);
  for (std::uint64_t at = begin; at < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - at));
    const auto from_a =
        at >= a_length ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, a_length - at));
    if ((from_a > 0 && !a.ReadAt(at, old_bytes.data(), from_a)) ||
        !b.ReadAt(at, new_bytes.data(), n))
      return Fail(Error::kReadFailed);
    std::memset(old_bytes.data() + from_a, 0, n - from_a);
    ScanBuffers(old_bytes.data(), new_bytes.data(), n, [&](std::size_t s, std::size_t l) {
      sink(at + s, l);
      return true;
    });
    at += n;
    if (progress) progress(at, end);
  }
  return {};
}

Status FindChangedRuns(const File& a, const File& b, std::uint64_t length, const RunSink& sink,
                       const Progress& progress, const ScanOptions& options) {
  // Joins the pieces of a run that crosses a window border.
  std::uint64_t offset = 0, run_length = 0;
  const RunBatchSink batches = [&](const std::uint64_t* edges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t begin = edges[2 * i], end = edges[2 * i + 1];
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

Status FindChangedRunBatches(const File& a, const File& b, std::uint64_t length,
                             const RunBatchSink& sink, const Progress& progress,
                             const ScanOptions& options) {
  if (length == 0) return {};
  const std::size_t window =
      std::max<std::size_t>(kBlock, options.window / kBlock * kBlock);
  const std::uint64_t windows = (length + window - 1) / window;
  unsigned threads = options.threads;
  if (threads == 0) {
    // On a single processor a worker only takes turns with the caller: scan here.
    const unsigned cpus = UsableProcessors();
    threads = cpus < 2 ? 0 : std::min(cpus, 6u);
  }
  if (windows < 2) threads = 0;  // not worth a thread
  const std::size_t depth = std::max<std::size_t>(2, 2 * threads);

  auto window_size = [&](std::uint64_t w) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(window, length - w * window));
  };

  WindowReader own_reader(a, b, options.map_views);
  // Scans window w on this thread, straight into the batches.
  auto scan_here = [&](std::uint64_t w, Batcher& batcher) -> bool {
    const unsigned char *pa, *pb;
    const std::uint64_t base = w * window;
    if (!own_reader.Load(base, window_size(w), &pa, &pb)) return false;
    const bool read = Guarded([&] {
      ScanBuffers(pa, pb, window_size(w), [&](std::size_t s, std::size_t l) {
        batcher.Add(base + s, l);
        return true;
      });
    });
    return read;
  };

  auto scan_all_here = [&]() -> Status {
    Batcher batcher(sink);
    for (std::uint64_t w = 0; w < windows; ++w) {
      if (!scan_here(w, batcher)) return Fail(Error::kReadFailed);
      if (progress) progress(std::min<std::uint64_t>(length, (w + 1) * window), length);
    }
    batcher.Flush();
    return StillWhole(a, b, length);
  };
  if (threads == 0) return scan_all_here();

  std::vector<Slot> slots(depth);
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0;      // next window to hand to a worker
  std::uint64_t consumed = 0;  // windows the caller has finished with
  bool stop = false;

  auto worker = [&] {
    WindowReader reader(a, b, options.map_views);
    std::vector<Run32> runs;
    std::vector<std::uint64_t> bits;
    for (;;) {
      std::uint64_t w;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next >= windows || next < consumed + depth; });
        if (stop || next >= windows) return;
        w = next++;
      }
      runs.clear();
      bits.clear();
      bool dense = false, failed = false;
      const unsigned char *pa, *pb;
      try {
        if (!reader.Load(w * window, window_size(w), &pa, &pb)) {
          failed = true;
        } else {
          // Room for the runs is made before the guard, so that no allocation is under way
          // when a fault cuts the search short.
          runs.reserve(kMaxRuns);
          failed = !Guarded([&] {
            dense = !ScanBuffers(pa, pb, window_size(w), [&](std::size_t s, std::size_t l) {
              if (runs.size() == kMaxRuns) return false;
              runs.push_back(Run32{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(l)});
              return true;
            });
          });
          if (!failed && dense) {
            runs.clear();
            bits.resize((window_size(w) + 63) / 64);
            failed = !Guarded([&] { MarkDifferences(pa, pb, window_size(w), bits.data()); });
          }
        }
      } catch (const std::exception&) {
        dense = true;  // out of memory here: the caller scans the window itself
        runs.clear();
        bits.clear();
      }
      std::lock_guard<std::mutex> lock(mutex);
      Slot& slot = slots[w % depth];
      slot.window = w;
      slot.ready = true;
      slot.dense = dense;
      slot.failed = failed;
      slot.runs.swap(runs);
      slot.bits.swap(bits);
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  // Stops and joins the workers on every way out, also when the sink or the progress callback
  // throws: a thread still joinable at its destruction would end the process.
  auto end_workers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : pool) {
      if (t.joinable()) t.join();
    }
  };
  const AtExit<decltype(end_workers)> workers_ended{end_workers};
  for (unsigned t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the workers we have will do; with none, the caller scans alone
    }
  }
  if (pool.empty()) return scan_all_here();

  // Takes the workers' results in order into the batches; calls on_window(done) after each
  // window, and stops early when that returns false. A failure escaping it has the workers stop.
  auto gather = [&](Batcher& batcher, const std::function<bool(std::uint64_t)>& on_window) {
    std::vector<Run32> runs;
    std::vector<std::uint64_t> bits;
    for (std::uint64_t w = 0; w < windows; ++w) {
      bool dense, failed;
      {
        std::unique_lock<std::mutex> lock(mutex);
        Slot& slot = slots[w % depth];
        changed.wait(lock, [&] { return stop || (slot.ready && slot.window == w); });
        if (!slot.ready || slot.window != w) return Status{};  // the caller has stopped
        dense = slot.dense;
        failed = slot.failed;
        runs.swap(slot.runs);
        bits.swap(slot.bits);
        slot.ready = false;
      }
      if (failed || (dense && bits.empty() && !scan_here(w, batcher)))
        return Fail(Error::kReadFailed);
      const std::uint64_t base = w * window;
      if (!dense) {
        for (const Run32& r : runs) batcher.Add(base + r.start, r.length);
      } else if (!bits.empty()) {
        batcher.AddBits(base, bits.data(), window_size(w));
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        consumed = w + 1;
        changed.notify_all();
      }
      if (!on_window(std::min<std::uint64_t>(length, (w + 1) * window))) return Status{};
    }
    batcher.Flush();
    return Status{};
  };

  // A thread of its own gathers while this one hands the batches on; where no thread can be
  // had, this one does both.
  BatchQueue queue;
  const RunBatchSink to_queue = [&](const std::uint64_t* edges, std::size_t count) {
    queue.Push(edges, 2 * count, 0);  // once the caller has stopped, the gatherer soon does
  };
  std::thread gatherer;
  try {
    gatherer = std::thread([&] {
      Status s;
      std::exception_ptr failure;
      try {
        Batcher batcher(to_queue);
        s = gather(batcher,
                   [&](std::uint64_t done) { return queue.Push(nullptr, 0, done); });
      } catch (...) {
        failure = std::current_exception();
      }
      queue.Finish(s, failure);
    });
  } catch (const std::system_error&) {
    Batcher batcher(sink);
    Status s = gather(batcher, [&](std::uint64_t done) {
      if (progress) progress(done, length);
      return true;
    });
    end_workers();
    return s.ok() ? StillWhole(a, b, length) : s;
  }
  // Stops the gatherer on every way out, before the workers it waits for.
  auto end_gatherer = [&] {
    queue.Stop();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (gatherer.joinable()) gatherer.join();
  };
  const AtExit<decltype(end_gatherer)> gatherer_ended{end_gatherer};
  BatchQueue::Item item;
  while (queue.Pop(&item)) {
    if (!item.edges.empty()) sink(item.edges.data(), item.edges.size() / 2);
    if (item.done != 0 && progress) progress(item.done, length);
  }
  end_gatherer();
  end_workers();
  if (queue.failure()) std::rethrow_exception(queue.failure());
  const Status result = queue.result();
  return result.ok() ? StillWhole(a, b, length) : result;
}

}  // namespace ppf
