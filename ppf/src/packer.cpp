// Optimal record packing.
//
// A record covers 1 to 255 bytes and costs 9 bytes plus k per byte (k = 1, or 2 with undo
// data). Every changed byte and the image's last byte are "required". With f(i) the least cost
// of covering every required byte before position i:
//
//   f(i) = f(i-1)                                        when byte i-1 is not required,
//   f(i) = 9 + k*i + min over j in [i-255, i) of h(j)    when it is, where h(j) = f(j) - k*j.
//
// So h falls by k per unchanged byte and, at a required byte, is 9 above the least h of the 255
// positions before it: a sliding-window minimum. The window is a deque of entries (position, h)
// with h strictly rising from front to back; a new entry drops every entry behind it whose h is
// not lower, so among equal values the latest position wins (the shortest last record). A gap
// of unchanged bytes adds one entry, at the next run's start (every position inside the gap has
// a higher h and an earlier position). Inside a run, h stays 9 above the front entry until that
// entry leaves the window, so a run is handled as a few "plateaus", each ending where the front
// expires or where the run ends, each adding one entry. The work is constant per run plus one
// step per front that expires inside it. A gap with k*gap >= 9 empties the window but for its
// own entry, so the input falls apart into independent stretches by itself.
//
// Decisions. A node is a record [start, end) and a link to the node the chain goes on from.
// An entry stands for a node: the node at node_pos that a record starting at the entry's
// position would follow. Nodes are made only for entries that do start a record (the window's
// front when a plateau begins); until then the entry keeps what its node needs. A run's end is
// not pushed at all (the next run's start would drop it at once): it is kept aside as `last_`.
// Entries and `last_` hold a reference to their node (or, while it is not made, to the node it
// would follow), nodes to their parents; a node nothing refers to is dead. All live nodes
// descend from the "trunk", whose record has been emitted; when the trunk has one live child and
// no entry of its own, every solution still possible goes through that child, so its record is
// emitted and it becomes the trunk. A run with hard gaps on both sides is written at once.
//
// Invariants: the emitted records are exactly the chosen optimal solution's records up to the
// trunk, in ascending order; every entry's chain reaches the trunk; parents are made before
// their children (so the first live node after the trunk is its child); the window holds at
// most 256 entries, all within the last 255 positions; at most `max_pending` nodes wait past the
// trunk before the packer falls back to saved states, below.
//
// Chains that never meet (regular patterns whose best cut depends on where the stretch ends)
// would make the undecided part grow without end. Past `max_pending` nodes the packer keeps,
// instead of every node, only a saved state (the window) every so many bytes and the first node
// of each chain past each saved state; an entry then names the last such node of its chain.
// Once the chains meet or the input ends, the part of the chosen chain between two kept nodes is
// found again by a nested packer that starts from the saved state before them and is fed the
// same runs again by the caller's rescan: the same computation, so the same chain, and it emits
// that part in ascending order. Each part depends only on its saved state, so where the packer
// has threads for it, they find the parts of a chain at once and the records are emitted in
// order (see EmitAll). The nested packer may itself fall back the same way, over a shorter
// stretch with closer saved states. The saved states' spacing doubles every
// `states_per_doubling`, so their number grows only with the logarithm of the stretch, and those
// before the trunk are dropped.
//
// Speed. Dense stretches are millions of short runs, so runs may come in batches, and the loop
// over a batch (QuickRuns) takes the common run (not isolated, reached from the window's front in
// one record, or in two where the front expires inside it) with the window's ends and the last
// run's end in locals, and writes a run between hard gaps at once when nothing waits before it.
// In a regular stretch most runs take the place of the window's last entry and change no node's
// count (see there), four at a time where the processor has SSE2. Every other case goes through
// the same steps one run at a time, with the same result.
#include "ppf/packer.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Streak's loop takes four runs at a time with SSE2 where the processor has it (see sse2.h).
#include "sse2.h"

namespace ppf {
namespace {

constexpr std::int64_t kRecordOverhead = 9;
constexpr std::uint64_t kWindow = kMaxRecordLength;
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// Nested packers deeper than this keep their stretch in memory; the stretches shrink at every
// level long before that.
constexpr int kMaxDepth = 24;
// The image bytes whose records, found again on other threads, may wait to be emitted.
constexpr std::uint64_t kAheadBytes = std::uint64_t{128} << 20;

// A position where a record may start. Its node is made only once the entry is used as the
// start of a record (most entries are dropped before that); until then the entry keeps what
// the node needs: the record that ends at node_pos and the node that record starts from. Five
// words and a length, so that the 32-bit build's loop over dense runs copies little.
struct Entry {
  std::uint64_t pos;         // a record may start here
  std::int64_t h;            // f(pos) - k * pos
  std::uint64_t node_pos;    // where the chain goes on: the position of the node it continues at
  std::uint64_t id;          // made: that node (past a saved state, the last kept node of the
                             // chain); not made: the node the record ending at node_pos starts
                             // from. The entry holds a reference to it either way.
  std::uint64_t parent_pos;  // not made: that node's chain position
  std::uint32_t length;      // not made: the record's length (1 to 255); 0 once made
};

// The node id an entry holds a reference to.
std::uint64_t Held(const Entry& e) { return e.id; }

class Engine;

// The sliding window: a ring of entries, h strictly rising from front to back.
class Window {
 public:
  bool empty() const { return front_ == back_; }
  std::size_t size() const { return back_ - front_; }
  Entry& front() { return ring_[front_ & kMask]; }
  Entry& back() { return ring_[(back_ - 1) & kMask]; }
  Entry& at(std::size_t i) { return ring_[(front_ + i) & kMask]; }
  void pop_front() { ++front_; }
  void pop_back() { --back_; }
  Entry& push_back(const Entry& e) {
    assert(size() < kCapacity);
    Entry& slot = ring_[back_++ & kMask];
    slot = e;
    return slot;
  }

 private:
  friend class Engine;  // its loop over dense runs keeps front_ and back_ in locals
  static constexpr std::size_t kCapacity = 512;
  static constexpr std::size_t kMask = kCapacity - 1;
  Entry ring_[kCapacity];
  std::size_t front_ = 0;
  std::size_t back_ = 0;
};

struct SavedState {
  std::uint64_t at;  // the end of a run; an unchanged byte follows
  std::vector<Entry> entries;
  Entry last;        // the run's end
};

struct Shared {
  std::int64_t k;
  bool undo;
  const RecordPacker::Sink& sink;
  const RecordPacker::Rescan& rescan;
  const RecordPacker::Limits& limits;  // its rescan_threads for EmitAll
  std::uint64_t emitted = 0;
  bool ok = true;
};

class Engine {
 public:
  Engine(Shared& shared, int depth)
      : s_(shared),
        depth_(depth),
        k_(shared.k),
        can_rescan_(static_cast<bool>(shared.rescan) && depth < kMaxDepth),
        max_pending_(shared.limits.max_pending),
        spacing_(shared.limits.state_spacing) {
    // Room for the most nodes the packer keeps before it falls back to saved states (pending
    // ones, and as many again before the trunk until they are cleared away), made at once: a
    // vector that grows holds its old buffer and the new one while it copies, a third more
    // memory at the peak. Pages of the room that are never used cost nothing.
    nodes_.reserve(std::min<std::size_t>(2 * max_pending_ + 8192, std::size_t{1} << 20));
  }

  // A packer for the whole image: one root node that stands for no record.
  void StartFresh() { At(NewNode(0, kNone, 0, -1)).refs = 0; }

  // A nested packer that picks up at a saved state and emits only records ending after
  // `emit_after`. It needs to reach `target`, which sets how close its own saved states lie.
  void StartFrom(const SavedState& state, std::uint64_t emit_after, std::uint64_t target) {
    emit_after_ = emit_after;
    const std::uint64_t root = NewNode(0, kNone, 0, -1);
    At(root).refs = 0;
    // Every node the saved entries lead to becomes a node of its own under the root.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> placeholders;  // node_pos, id
    auto adopt = [&](Entry e) {
      auto it = std::find_if(placeholders.begin(), placeholders.end(),
                             [&](const auto& p) { return p.first == e.node_pos; });
      if (it == placeholders.end()) {
        placeholders.emplace_back(e.node_pos, NewNode(e.node_pos, root, 0, -1));
        it = placeholders.end() - 1;
        At(it->second).refs = 0;  // the entries add theirs
      }
      e.id = it->second;
      e.length = 0;
      ++At(e.id).refs;
      return e;
    };
    for (const Entry& e : state.entries) window_.push_back(adopt(e));
    last_ = adopt(state.last);
    have_last_ = true;
    started_ = true;
    run_end_ = state.at;
    have_run_ = false;
    const std::uint64_t span = target - state.at;
    spacing_ = std::max<std::uint64_t>(kWindow + 1, span / s_.limits.states_per_doubling);
  }

  void Add(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    added_ += length;
    if (have_run_ && offset <= run_end_) {
      run_end_ = std::max(run_end_, offset + length);
      return;
    }
    if (have_run_) FinishRun(offset);
    run_begin_ = offset;
    run_end_ = offset + length;
    have_run_ = true;
  }

  // A batch's runs in order. The runs of a dense stretch go through QuickRuns; what it leaves
  // goes the long way, one run at a time.
  void AddRuns(const RunBatch& batch) {
    std::size_t i = 0;
    while (i < batch.count) {
      if (have_run_ && started_) i = k_ == 1 ? QuickRuns<1>(batch, i) : QuickRuns<2>(batch, i);
      if (i == batch.count) break;
      Add(batch.begin(i), batch.end(i) - batch.begin(i));
      ++i;
    }
  }

  // The changed bytes of every run added (not those of the image's last byte, added by Finish).
  std::uint64_t added() const { return added_; }

  void Finish(std::uint64_t image_length) {
    if (image_length == 0) return;
    if (!have_run_ || run_end_ < image_length) Add(image_length - 1, 1);
    ProcessRun(run_begin_, run_end_);
    have_run_ = false;
    MakeOwnNode(last_);
    EmitChainTo(last_.id);
  }

 private:
  struct Node {
    std::uint64_t pos;      // the record ends here (exclusive)
    std::uint64_t parent;   // id, or kNone
    std::uint32_t refs;     // live nodes whose parent this is, and entries that hold it
    std::uint32_t length;   // of the record ending at pos; 0 for none
    std::int32_t replay;    // -1: parent is the chain's previous node; else the saved state to
                            // start again from to find the chain between parent and this node
    std::int32_t crossed;   // the last saved state before pos, or -1
  };

  Node& At(std::uint64_t id) { return nodes_[id - base_id_]; }
  std::uint64_t TrunkId() const { return base_id_ + head_; }
  std::size_t Pending() const { return nodes_.size() - head_; }

  // A node held once; it takes a new reference to its parent unless `adopt` hands it one.
  std::uint64_t NewNode(std::uint64_t pos, std::uint64_t parent, std::uint32_t length,
                        std::int32_t replay, bool adopt = false) {
    if (parent != kNone && !adopt) ++At(parent).refs;
    nodes_.push_back(Node{pos, parent, 1, length, replay, CrossedBefore(pos)});
    return base_id_ + nodes_.size() - 1;
  }

  std::int32_t CrossedBefore(std::uint64_t pos) const {
    if (!sparse_) return -1;
    std::size_t n = states_.size();
    while (n > 0 && states_[n - 1].at >= pos) --n;
    return n == 0 ? -1 : static_cast<std::int32_t>(states_base_ + n - 1);
  }

  // Drops one reference to the node, and to its parents as they die.
  void Unpin(std::uint64_t id) {
    const std::uint64_t trunk = TrunkId();
    while (id != kNone && id >= trunk) {
      Node& n = At(id);
      if (--n.refs != 0) return;
      id = n.parent;
    }
  }

  // Unpin for the node an entry holds, which is never before the trunk: the first step needs no
  // test.
  void Release(const Entry& e) {
    assert(Held(e) >= TrunkId());
    Node& n = At(Held(e));
    if (--n.refs == 0) Unpin(n.parent);
  }

  void Push(const Entry& e) {
    DropBefore(e.pos);
    while (!window_.empty() && window_.back().h >= e.h) {
      Unpin(Held(window_.back()));
      window_.pop_back();
    }
    window_.push_back(e);
  }

  // Makes the node of an entry about to start a record. While every node is kept, that is a
  // node for the record ending at node_pos. Past a saved state, a node is made only for the
  // first node of a chain after a saved state; otherwise the entry goes on holding the chain's
  // last kept node.
  void MakeNode(Entry& e) {
    if (e.length == 0) return;
    const std::uint32_t length = e.length;
    const Node& from = At(e.id);
    std::int32_t replay = -1;
    if (sparse_ && from.crossed >= 0) {
      const std::int32_t before = CrossedBefore(e.node_pos);
      if (before < 0 || states_[static_cast<std::size_t>(before) - states_base_].at < e.parent_pos) {
        e.length = 0;  // keeps its reference to the chain's last kept node
        return;
      }
      if (e.parent_pos != from.pos) replay = from.crossed;
    }
    assert(replay >= 0 || e.parent_pos == from.pos);
    e.id = NewNode(e.node_pos, e.id, length, replay, true);  // takes the entry's reference
    e.length = 0;
  }

  // Gives the entry a node of its own at node_pos, so that a chain can be followed to it.
  void MakeOwnNode(Entry& e) {
    MakeNode(e);
    const Node& kept = At(e.id);
    if (kept.pos == e.node_pos) return;
    assert(kept.crossed >= 0);
    const std::uint64_t id = NewNode(e.node_pos, e.id, 0, kept.crossed);
    Unpin(e.id);
    e.id = id;
  }

  void ProcessRun(std::uint64_t begin, std::uint64_t end) {
    if (!started_) {
      started_ = true;
      ++At(TrunkId()).refs;
      Push(Entry{begin, -k_ * static_cast<std::int64_t>(begin), At(TrunkId()).pos, TrunkId(), 0,
                 0});
    } else {
      // The gap after the previous run ends here; the entry takes over last_'s reference.
      const std::int64_t h = last_.h - k_ * static_cast<std::int64_t>(begin - last_.pos);
      DropBefore(begin);
      while (!window_.empty() && window_.back().h >= h) {
        Unpin(Held(window_.back()));
        window_.pop_back();
      }
      Entry& start = window_.push_back(last_);
      start.pos = begin;
      start.h = h;
      have_last_ = false;
      if (sparse_ && window_.size() == 1) Rejoin();
    }
    ContinueRun(begin, end);
  }

  // The records of run [begin, end) once its start is in the window.
  void ContinueRun(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t i = begin;
    while (true) {
      DropBefore(i);
      Entry& from = window_.front();
      MakeNode(from);
      const std::uint64_t stop = std::min(end, from.pos + kWindow);
      ++At(from.id).refs;
      const auto length = static_cast<std::uint32_t>(stop - from.pos);
      if (stop == end) {
        // Not pushed: the next run's start replaces it in the window in any case.
        last_ = Entry{stop, kRecordOverhead + from.h, stop, from.id, from.node_pos, length};
        have_last_ = true;
        return;
      }
      Push(Entry{stop, kRecordOverhead + from.h, stop, from.id, from.node_pos, length});
      if (nodes_.size() - nodes_at_advance_ >= 64) {  // a long run decides as it goes
        AdvanceTrunk();
        nodes_at_advance_ = nodes_.size();
      }
      i = stop;
    }
  }

  // Drops the entries too far back for a record that reaches position `pos`.
  void DropBefore(std::uint64_t pos) {
    while (!window_.empty() && window_.front().pos + kWindow <= pos) {
      Unpin(Held(window_.front()));
      window_.pop_front();
    }
  }

  // Every chain goes through the window's one entry: decide the stretch up to it and go back to
  // keeping every node.
  void Rejoin() {
    MakeOwnNode(window_.front());
    AdvanceTrunk();
    if (TrunkId() == window_.front().id) {
      sparse_ = false;
      states_.clear();
      states_base_ = 0;
      states_taken_ = 0;
      spacing_ = s_.limits.state_spacing;
      for (Node& n : nodes_) n.crossed = -1;
    }
  }

  // A run with gaps of at least 9 / k unchanged bytes on both sides is written alone: every
  // solution goes through both its ends, so its records are known at once.
  bool IsolatedRun(std::uint64_t next_begin) const {
    const auto hard = [&](std::uint64_t gap) { return k_ * static_cast<std::int64_t>(gap) >= 9; };
    return !sparse_ && hard(next_begin - run_end_) && (!started_ || hard(run_begin_ - last_.pos));
  }

  void WriteIsolatedRun() {
    std::int64_t h = -k_ * static_cast<std::int64_t>(run_begin_);
    if (started_) {
      h = last_.h - k_ * static_cast<std::int64_t>(run_begin_ - last_.pos);
      MakeOwnNode(last_);
      EmitChainTo(last_.id);
    }
    for (std::uint64_t pos = run_begin_; pos < run_end_; pos += kWindow) {
      const std::uint64_t stop = std::min(run_end_, pos + kWindow);
      EmitRecord(stop, static_cast<std::uint32_t>(stop - pos));
      h += kRecordOverhead;
    }
    // Everything so far is decided: start again from one node at the run's end.
    while (!window_.empty()) window_.pop_back();
    base_id_ += nodes_.size();
    nodes_.clear();
    head_ = 0;
    const std::uint64_t root = NewNode(run_end_, kNone, 0, -1);
    last_ = Entry{run_end_, h, run_end_, root, 0, 0};
    have_last_ = true;
    started_ = true;
  }

  // A maximal run is complete and an unchanged byte follows it; the next run starts at
  // `next_begin`.
  void FinishRun(std::uint64_t next_begin) {
    if (IsolatedRun(next_begin)) {
      WriteIsolatedRun();
      return;
    }
    ProcessRun(run_begin_, run_end_);
    AfterRun();
  }

  void AfterRun() {
    // The trunk can move on only once nodes are made or dropped; looking now and then is enough.
    if (nodes_.size() != nodes_at_advance_ || ++runs_since_advance_ >= 256) {
      AdvanceTrunk();
      nodes_at_advance_ = nodes_.size();
      runs_since_advance_ = 0;
    }
    SaveStateIfDue();
  }

  void SaveStateIfDue() {
    if (Pending() > max_pending_ && !sparse_ && can_rescan_) {
      sparse_ = true;
    }
    if (sparse_ && (states_.empty() || run_end_ - states_.back().at >= spacing_)) {
      SavedState state{run_end_, {}, last_};
      state.entries.reserve(window_.size());
      for (std::size_t i = 0; i < window_.size(); ++i) state.entries.push_back(window_.at(i));
      states_.push_back(std::move(state));
      if (++states_taken_ % s_.limits.states_per_doubling == 0) spacing_ *= 2;
    }
  }

  // FinishRun for the runs of a batch from run i on: the same steps as ProcessRun and AfterRun,
  // with the window's ends, the last run's end and the run being gathered in locals. It stops at
  // the first isolated run that needs more than being written at once, and returns its index,
  // with that run not yet added. K is k, so that a gap's cost is a shift, not a 64-bit product.
  //
  // The last run's end is kept as its position, its h and the entry its record starts from
  // (`last_from`: the record starts at its pos, and the end's node would follow its node at its
  // node_pos), so that each run writes one entry, the next run's start (and one inside it where
  // the front expires there), and copies none. That
  // entry's slot stays as it is until then: the window's ends move, but only a push writes.
  template <int K>
  std::size_t QuickRuns(const RunBatch& batch, std::size_t i) {
    const std::size_t count = batch.count;
    Entry* const ring = window_.ring_;
    constexpr std::size_t kMask = Window::kMask;
    std::size_t front = window_.front_, back = window_.back_;
    // last_ as an entry to start from: [pos, last_.pos) is its record, 0 bytes once made.
    Entry last_start{};
    auto take_last = [&] {
      assert(last_.node_pos == last_.pos);
      last_start = Entry{last_.pos - last_.length, 0, last_.parent_pos, last_.id, 0, 0};
    };
    take_last();
    std::uint64_t last_pos = last_.pos;
    std::int64_t last_h = last_.h;
    const Entry* last_from = &last_start;
    std::uint64_t run_begin = run_begin_, run_end = run_end_;
    unsigned runs_since_advance = runs_since_advance_;
    constexpr std::int64_t k = K;
    // A gap of at least this many unchanged bytes is hard (k * gap >= 9).
    constexpr std::uint64_t kHardGap = (kRecordOverhead + K - 1) / K;
    std::uint64_t added = 0;  // changed bytes of the runs taken, not yet in added_
    bool sparse = sparse_;    // read again after each call that may change it
    // The last run was isolated and written at once: nothing waits, as below, until another
    // step comes (an isolated run changes neither the window nor any node's count).
    bool quiet = false;
    auto store = [&] {
      added_ += added;
      added = 0;
      window_.front_ = front;
      window_.back_ = back;
      last_ = Entry{last_pos, last_h, last_pos, last_from->id, last_from->node_pos,
                    static_cast<std::uint32_t>(last_pos - last_from->pos)};
      run_begin_ = run_begin;
      run_end_ = run_end;
      runs_since_advance_ = runs_since_advance;
    };
    for (; i < count; ++i) {
      std::uint64_t begin = batch.begin(i), end = batch.end(i);
      added += end - begin;
      if (begin <= run_end) {
        run_end = std::max(run_end, end);
        continue;
      }
      if (end == begin) continue;
      // [run_begin, run_end) is complete and `begin` starts the next run.
      const std::int64_t h = last_h - k * static_cast<std::int64_t>(run_begin - last_pos);
      if (!sparse && begin - run_end >= kHardGap && run_begin - last_pos >= kHardGap) {
        // An isolated run. When nothing before it waits (the last one was isolated too), its
        // records are written here and the one node moves on to its end; else the long way.
        // (A made end is last_start: an end reached in this loop has a record.)
        if (!quiet && (front != back || last_from->pos != last_pos ||
                       last_from->id != TrunkId() || Pending() != 1 ||
                       At(last_from->id).refs != 1)) {
          added -= end - begin;  // the caller adds this run
          break;
        }
        // It, and each run after it that turns out isolated too, with only the last run's end
        // and its h moving on; the one node takes its place at the end.
        for (std::int64_t h_start = h;;) {
          last_h = h_start + kRecordOverhead;
          if (run_end - run_begin <= kWindow) {  // one record, as nearly always
            EmitRecord(run_end, static_cast<std::uint32_t>(run_end - run_begin));
          } else {
            last_h = h_start;
            for (std::uint64_t pos = run_begin; pos < run_end; pos += kWindow) {
              const std::uint64_t stop = std::min(run_end, pos + kWindow);
              EmitRecord(stop, static_cast<std::uint32_t>(stop - pos));
              last_h += kRecordOverhead;
            }
          }
          last_pos = run_end;
          run_begin = begin;
          run_end = end;
          if (i + 1 == count) break;
          begin = batch.begin(i + 1);
          end = batch.end(i + 1);
          if (begin - run_end < kHardGap || end == begin) break;  // the loop above takes it
          ++i;
          added += end - begin;
          h_start = last_h - k * static_cast<std::int64_t>(run_begin - last_pos);
        }
        At(last_start.id).pos = last_pos;
        last_start.pos = last_pos;
        last_start.node_pos = last_pos;
        quiet = true;
        continue;
      }
      quiet = false;
      // Takes over the end's reference. Read before the write: the slot may be last_from's.
      const std::uint64_t start_id = last_from->id, parent_pos = last_from->node_pos;
      const auto length = static_cast<std::uint32_t>(last_pos - last_from->pos);
      const auto put_start = [&](Entry& start) {
        start.pos = run_begin;
        start.h = h;
        start.node_pos = last_pos;
        start.id = start_id;
        start.parent_pos = parent_pos;
        start.length = length;
      };
      Entry* from = &ring[front & kMask];
      Entry* const last_entry = &ring[(back - 1) & kMask];
      bool fast = false;
      if (back - front >= 2 && from->length == 0 && from->pos + kWindow >= run_end &&
          last_entry->h >= h && ring[(back - 2) & kMask].h < h && last_entry->id == from->id) {
        // The commonest step of a regular stretch: no entry expires, the run's start drops
        // only the window's last entry, which held the front's node, and the run's end is one
        // record from the front. The reference the dropped entry gave up is the one the end
        // takes, so the step is the general one below without its two changes of a count.
        put_start(*last_entry);
        fast = true;
      } else {
        while (front != back && ring[front & kMask].pos + kWindow <= run_begin) {
          Release(ring[front & kMask]);
          ++front;
        }
        while (front != back && ring[(back - 1) & kMask].h >= h) {
          Release(ring[(back - 1) & kMask]);
          --back;
        }
        put_start(ring[back++ & kMask]);
        from = &ring[front & kMask];
        const Entry* const next = back - front >= 2 ? &ring[(front + 1) & kMask] : nullptr;
        if (from->pos + kWindow < run_end && next != nullptr && next->pos + kWindow >= run_end &&
            next->h < kRecordOverhead + from->h) {
          // The run ends past the front's reach and within the next entry's, which the end of
          // the front's reach leaves in the window: ContinueRun's two steps, as on regular
          // changes whose records take the full 255 bytes, where the fronts expire one after
          // the other. The front's record ends inside the run, at an entry that replaces those
          // at the back not below it; the front expires there, and the next entry's record
          // reaches the run's end (below).
          if (from->length != 0) MakeNode(*from);
          ++At(from->id).refs;
          const std::uint64_t stop = from->pos + kWindow;
          const Entry inside{stop, kRecordOverhead + from->h, stop, from->id,
                             from->node_pos, kWindow};
          Release(*from);
          ++front;
          while (ring[(back - 1) & kMask].h >= inside.h) {  // stops at the next entry at the latest
            Release(ring[(back - 1) & kMask]);
            --back;
          }
          ring[back++ & kMask] = inside;
          from = &ring[front & kMask];
        } else if (from->pos + kWindow < run_end || (sparse && back - front == 1)) {
          // The run needs more than one record from here, or every chain goes through its start
          // while there are saved states: the long way from its start on.
          store();
          have_last_ = false;
          if (sparse && back - front == 1) Rejoin();
          ContinueRun(run_begin, run_end);
          AfterRun();
          front = window_.front_;
          back = window_.back_;
          take_last();
          last_pos = last_.pos;
          last_h = last_.h;
          last_from = &last_start;
          runs_since_advance = runs_since_advance_;
          sparse = sparse_;
          run_begin = begin;
          run_end = end;
          continue;
        }
        if (from->length != 0) MakeNode(*from);
        ++At(from->id).refs;
      }
      last_pos = run_end;
      last_h = kRecordOverhead + from->h;
      last_from = from;
      if (nodes_.size() != nodes_at_advance_ || ++runs_since_advance >= 256) {
        store();
        AdvanceTrunk();
        nodes_at_advance_ = nodes_.size();
        runs_since_advance = 0;
      }
      // Turns to saved states once too many nodes wait, and then saves one now and then.
      if (sparse ? states_.empty() || run_end - states_.back().at >= spacing_
                 : Pending() > max_pending_ && can_rescan_) {
        store();
        SaveStateIfDue();
        sparse = sparse_;
      }
      run_begin = begin;
      run_end = end;
      if (fast)
        i = Streak<K>(batch, i, *from, *last_entry, ring[(back - 2) & kMask].h, last_pos,
                      last_h, run_begin, run_end, runs_since_advance, added, sparse);
    }
    store();
    return i;
  }

  // After the commonest step (see QuickRuns), the runs that follow it the same way: the front,
  // the window's ends and the last run's end's h stay as they are, and only the window's last
  // entry moves on, so it is written once at the end. Stops before a run that needs any other
  // step, and before the run that makes the 256th since the trunk was last looked at or that
  // makes a saved state due, leaving those to the general steps. A run whose start is above the
  // entry before the last one cannot follow a hard gap (its h is at most 9 below the front's),
  // so no run here is isolated. Returns the index of the last edge taken; `above` is the h of the
  // entry before the last one, the other arguments QuickRuns' locals of the same names (the last
  // run's end is from's record).
  //
  // The loop keeps only what a 32-bit processor holds in its registers:
  // - distances from the front's position in 32 bits, as every run of a streak ends within its
  //   reach. They are exact for every run that can make a step: a batch's edges lie less than
  //   4 GiB past its base, which is at most the run being gathered's start, so an edge 4 GiB or
  //   more past the front comes out below that run's end, and ends the streak;
  // - h as the distance below last_h (K times the gap before a start);
  // - no count: each edge it takes is one run and one step (a piece that joins a run, or an
  //   empty one, ends the streak), so the edges taken tell the steps, the changed bytes and the
  //   last step's run afterwards.
  // The first run that ends past the reach (or where a saved state falls due) ends the streak,
  // after the step of the run before it.
  // Not inlined: in a frame of its own the loop's values stay in registers.
  template <int K>
  __attribute__((noinline)) std::size_t Streak(
      const RunBatch& batch, std::size_t i, const Entry& from, Entry& last_entry,
      std::int64_t above, std::uint64_t& last_pos, std::int64_t last_h,
      std::uint64_t& run_begin, std::uint64_t& run_end, unsigned& runs_since_advance,
      std::uint64_t& added, bool sparse) {
    // The step's start takes over the end's reference, now the front's: the entry it drops must
    // hold the front's node for the counts to stay as they are.
    if (last_entry.id != from.id || runs_since_advance >= 255) return i;
    const std::uint64_t base = from.pos;
    std::uint64_t due = kNone;  // a saved state falls due at a run end from here on
    if (sparse) {
      if (states_.empty()) return i;
      due = states_.back().at + spacing_;
    }
    if (run_end > base + kWindow || run_end >= due) return i;
    // Run ends from `limit` on (distances from base) stop the streak. due > run_end >= base.
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow + 1, due - base));
    // A batch's edge plus `shift` is its distance from base.
    const auto shift = static_cast<std::uint32_t>(batch.base - base);
    // Distances below last_h, held where every distance a step can have (K to 255 K) compares
    // with them as the true ones do.
    const auto clamp = [](std::int64_t d) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, -1, std::int64_t{1} << 20));
    };
    const std::int32_t d_above = clamp(last_h - above);
    std::int32_t d_last = clamp(last_h - last_entry.h);
    auto rb = static_cast<std::uint32_t>(run_begin - base);
    auto re = static_cast<std::uint32_t>(run_end - base);
    auto lp = static_cast<std::uint32_t>(last_pos - base);
    // Whether the run being gathered makes the step (it ends before `limit`: the first run that
    // does not ends the streak when it comes).
    const auto steps = [&] {
      const auto d = static_cast<std::int32_t>(K * (rb - lp));
      if (d < d_last || d >= d_above) return false;
      d_last = d;
      return true;
    };
    const std::uint32_t* const first = batch.edges + 2 * (i + 1);
    const std::uint32_t* const stop =
        first + 2 * std::min<std::size_t>(batch.count - i - 1, 255 - runs_since_advance);
    const std::uint32_t* p = first;
    std::uint32_t taken = 0;  // changed bytes of the runs taken up to `counted`
#if defined(PPF_SSE2_CODE)
    if (HasSse2()) p = FourAtATime<K>(p, stop, shift, limit, d_above, d_last, rb, re, lp, taken);
#endif
    const std::uint32_t* const counted = p;
    for (; p != stop; p += 2) {
      const std::uint32_t b = p[0] + shift;
      const std::uint32_t e = p[1] + shift;
      if (b <= re || e <= b || e >= limit) break;
      const auto d = static_cast<std::int32_t>(K * (rb - lp));  // as in steps()
      if (d < d_last || d >= d_above) break;
      d_last = d;
      lp = re;
      rb = b;
      re = e;
    }
    // A run that ends at the limit or past it, after the last step: the run before it makes its
    // step all the same.
    if (p != stop && p[0] + shift > re && p[1] + shift >= limit && p[1] != p[0] && steps())
      p += 2;
    if (p == first) return i;
    const std::size_t q = i + static_cast<std::size_t>(p - first) / 2;  // the last edge taken
    const std::size_t s = q - 1;  // the last step's run
    runs_since_advance += static_cast<unsigned>(q - i);
    for (const std::uint32_t* r = counted; r != p; r += 2) taken += r[1] - r[0];
    added += taken;  // at most 255 runs of at most 255 bytes
    const std::uint64_t start = s == i ? run_begin : batch.begin(s);
    const std::uint64_t start_node = s == i ? last_pos : batch.end(s - 1);
    last_pos = s == i ? run_end : batch.end(s);
    last_entry.pos = start;
    last_entry.h = last_h - d_last;
    last_entry.node_pos = start_node;
    last_entry.parent_pos = from.node_pos;
    last_entry.length = static_cast<std::uint32_t>(start_node - from.pos);
    run_begin = batch.begin(q);
    run_end = batch.end(q);
    return q;
  }

#if defined(PPF_SSE2_CODE)
  // Streak's loop for four runs at a time, while all four take their steps as that loop would
  // take them; returns where that loop goes on, with its values as they are there, and the
  // changed bytes of the runs it took in `taken`. In each lane, a run is taken and the run before
  // it makes its step: the four runs' starts and ends, the gaps before them and the d of each
  // step, each with the one before it in the lane beside it (for the first lane, carried over
  // from the four before). The loop compares as unsigned and this one as signed, which is the
  // same while every lane before passes: each distance compared is then at most 256 and those
  // beside it below the limit.
  template <int K>
  PPF_SSE2 static const std::uint32_t* FourAtATime(
      const std::uint32_t* p, const std::uint32_t* stop, std::uint32_t shift, std::uint32_t limit,
      std::int32_t d_above, std::int32_t& d_last, std::uint32_t& rb, std::uint32_t& re,
      std::uint32_t& lp, std::uint32_t& taken) {
    if (stop - p < 8) return p;
    // Few values live across the loop, so that the 32-bit builds' eight registers hold them:
    // the tests below are against a bound less one, with the bound as the second operand, and
    // what the last four runs taken leave is worked out from their edges once the loop ends.
    const __m128i v_shift = _mm_set1_epi32(static_cast<int>(shift));
    const __m128i v_limit_1 = _mm_set1_epi32(static_cast<int>(limit - 1));  // limit >= 1
    const __m128i v_above_1 = _mm_set1_epi32(d_above - 1);                  // d_above >= -1
    // In lane 0, what the lane before the first would hold.
    __m128i e_carry = _mm_cvtsi32_si128(static_cast<int>(re));
    __m128i g_carry = _mm_cvtsi32_si128(static_cast<int>(rb - lp));
    __m128i d_carry = _mm_cvtsi32_si128(d_last);
    __m128i bytes = _mm_setzero_si128();
    const std::uint32_t* const from = p;
    for (; stop - p >= 8; p += 8) {
      const __m128 v0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m128 v1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
      const __m128i b = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(v0, v1, 0x88)), v_shift);
      const __m128i e = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(v0, v1, 0xdd)), v_shift);
      const __m128i e_before = _mm_or_si128(_mm_slli_si128(e, 4), e_carry);
      const __m128i g = _mm_sub_epi32(b, e_before);
      const __m128i g_step = _mm_or_si128(_mm_slli_si128(g, 4), g_carry);
      const __m128i d = K == 1 ? g_step : _mm_slli_epi32(g_step, 1);
      const __m128i d_before = _mm_or_si128(_mm_slli_si128(d, 4), d_carry);
      // As in Streak's loop: b > re, e > b, e < limit, d_last <= d < d_above.
      const __m128i runs = _mm_and_si128(_mm_cmpgt_epi32(b, e_before), _mm_cmpgt_epi32(e, b));
      const __m128i out = _mm_or_si128(
          _mm_or_si128(_mm_cmpgt_epi32(e, v_limit_1), _mm_cmpgt_epi32(d_before, d)),
          _mm_cmpgt_epi32(d, v_above_1));
      if (_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(out, runs))) != 0xf) break;
      e_carry = _mm_srli_si128(e, 12);
      g_carry = _mm_srli_si128(g, 12);
      d_carry = _mm_srli_si128(d, 12);
      bytes = _mm_add_epi32(bytes, _mm_sub_epi32(e, b));
    }
    if (p != from) {
      // The last lane's run is being gathered, after the step of the one in the lane before,
      // whose gap is the third lane's: its start less the second lane's end.
      rb = p[-2] + shift;
      re = p[-1] + shift;
      lp = p[-3] + shift;
      d_last = static_cast<std::int32_t>(K * (p[-4] - p[-5]));
      alignas(16) std::uint32_t n[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(n), bytes);
      taken = n[0] + n[1] + n[2] + n[3];
    }
    return p;
  }
#endif

  void EmitRecord(std::uint64_t pos, std::uint32_t length) {
    if (!s_.ok || length == 0 || pos <= emit_after_) return;
    s_.emitted += RecordCost(length, s_.undo);
    s_.sink(pos - length, length);
  }

  // The part of the chain from a node's parent to the node, where the chain between them was not
  // kept: found again from the saved state before them.
  struct Stretch {
    const SavedState* state;
    std::uint64_t emit_after;  // the parent's position: its records are emitted
    std::uint64_t end;         // the node's
  };

  Stretch StretchOf(const Node& n) const {
    return Stretch{&states_[static_cast<std::size_t>(n.replay) - states_base_],
                   std::max(emit_after_, nodes_[n.parent - base_id_].pos), n.pos};
  }

  // Goes over the stretch's runs again with a nested packer, which emits its records to `to`.
  // False when the rescan fails.
  bool FindAgain(const Stretch& stretch, Shared& to) const {
    Engine nested(to, depth_ + 1);
    nested.StartFrom(*stretch.state, stretch.emit_after, stretch.end);
    if (!to.rescan(stretch.state->at, stretch.end,
                   [&](const RunBatch& batch) { nested.AddRuns(batch); }))
      return false;
    nested.Finish(stretch.end);
    return true;
  }

  // Emits the part of the chain from the node's parent (already emitted) to the node.
  void Emit(std::uint64_t id) {
    const Node n = At(id);
    if (n.replay < 0) {
      EmitRecord(n.pos, n.length);
      return;
    }
    if (s_.ok && !FindAgain(StretchOf(n), s_)) s_.ok = false;
  }

  // Emits the parts of the chain up to each node of `ids`, in order (each node the child of the
  // one before; the first, the trunk's). Where the packer has threads for it and more than one
  // part must be found again, the threads find those parts at once, each into a list of its
  // records, while this thread emits the lists in order as they come, and the records between
  // them. The lists waiting cover at most kAheadBytes of the image (and at least one part): where
  // chains do not meet, no gap is worth a record of its own, records run long and the lists stay
  // within a few MiB. Each thread's packer takes its share of `max_pending`.
  void EmitAll(const std::uint64_t* ids, std::size_t count) {
    struct Part {
      Stretch stretch;
      std::uint64_t reach;                 // the image bytes of the parts up to this one
      std::vector<std::uint64_t> records;  // each offset << 8 | length
      bool ok = true;
      bool done = false;
    };
    const unsigned threads = s_.limits.rescan_threads;
    const auto one_by_one = [&] {
      for (std::size_t i = 0; i < count; ++i) Emit(ids[i]);
    };
    std::vector<Part> parts;
    if (threads > 1 && s_.ok) {
      std::uint64_t reach = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const Node& n = At(ids[i]);
        if (n.replay < 0) continue;
        const Stretch stretch = StretchOf(n);
        reach += stretch.end - stretch.state->at;
        parts.push_back(Part{stretch, reach, {}});
      }
    }
    if (parts.size() < 2) return one_by_one();

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;     // the first part no thread has taken
    std::size_t emitted = 0;  // parts emitted
    bool stop = false;
    const auto may_take = [&] {
      const std::uint64_t before = emitted == 0 ? 0 : parts[emitted - 1].reach;
      return next == emitted ||
             (next < emitted + threads + 2 && parts[next].reach - before <= kAheadBytes);
    };
    // The threads' packers go over their stretches alone.
    RecordPacker::Limits limits = s_.limits;
    limits.max_pending = std::max<std::size_t>(1, s_.limits.max_pending / threads);
    limits.rescan_threads = 0;
    const auto work = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      while (true) {
        changed.wait(lock, [&] { return stop || next == parts.size() || may_take(); });
        if (stop || next == parts.size()) return;
        Part& part = parts[next++];
        lock.unlock();
        const RecordPacker::Sink keep = [&part](std::uint64_t offset, std::uint32_t length) {
          part.records.push_back(offset << 8 | length);
        };
        Shared mine{s_.k, s_.undo, keep, s_.rescan, limits};
        const bool ok = FindAgain(part.stretch, mine) && mine.ok;
        lock.lock();
        part.ok = ok;
        part.done = true;
        changed.notify_all();
      }
    };
    // Stops and joins the threads on every way out, this thread's sink throwing among them.
    struct Pool {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& stop;
      std::vector<std::thread> threads;
      ~Pool() {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          stop = true;
        }
        changed.notify_all();
        for (std::thread& t : threads) t.join();
      }
    } pool{mutex, changed, stop, {}};
    const std::size_t wanted = std::min<std::size_t>(threads, parts.size());
    for (std::size_t t = 0; t < wanted; ++t) {
      try {
        pool.threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads there are will do
      }
    }
    if (pool.threads.empty()) return one_by_one();
    std::size_t p = 0;
    for (std::size_t i = 0; i < count && s_.ok; ++i) {
      if (At(ids[i]).replay < 0) {
        Emit(ids[i]);
        continue;
      }
      Part& part = parts[p++];
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return part.done; });
      }
      if (!part.ok) {
        s_.ok = false;
        break;
      }
      for (const std::uint64_t record : part.records) {
        const auto length = static_cast<std::uint32_t>(record & 0xff);
        EmitRecord((record >> 8) + length, length);
      }
      std::vector<std::uint64_t>().swap(part.records);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        emitted = p;
      }
      changed.notify_all();
    }
  }

  // Whether an entry holds the trunk itself rather than a node below it. When the trunk has a
  // single reference and that is an entry's, it is the only entry there is: the window's front,
  // or the last run's end.
  bool HeldByEntry() {
    return Held(window_.front()) == TrunkId() || (have_last_ && Held(last_) == TrunkId());
  }

  void AdvanceTrunk() {
    // From the first part that must be found again on, while threads can find them at once, the
    // nodes are emitted together (Emit touches no node).
    chain_.clear();
    while (nodes_[head_].refs == 1 && !HeldByEntry()) {
      // The first live node after the trunk is its only child.
      std::size_t child = head_ + 1;
      while (nodes_[child].refs == 0) ++child;
      if (s_.limits.rescan_threads > 1 && (nodes_[child].replay >= 0 || !chain_.empty())) {
        chain_.push_back(base_id_ + child);
      } else {
        Emit(base_id_ + child);
      }
      head_ = child;
    }
    if (!chain_.empty()) EmitAll(chain_.data(), chain_.size());
    // Saved states before the trunk's are no longer needed by any chain.
    const std::int32_t needed = nodes_[head_].crossed;
    while (needed >= 0 && states_base_ < static_cast<std::size_t>(needed)) {
      states_.pop_front();
      ++states_base_;
    }
    if (head_ >= 4096 && head_ * 2 >= nodes_.size()) {
      nodes_.erase(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(head_));
      base_id_ += head_;
      head_ = 0;
    }
  }

  // The input has ended at node `id`: emit its chain from the trunk on.
  void EmitChainTo(std::uint64_t id) {
    chain_.clear();
    for (; id != TrunkId(); id = At(id).parent) chain_.push_back(id);
    std::reverse(chain_.begin(), chain_.end());
    EmitAll(chain_.data(), chain_.size());
  }

  Shared& s_;
  const int depth_;
  const std::int64_t k_;
  const bool can_rescan_;
  const std::size_t max_pending_;
  std::uint64_t emit_after_ = 0;  // records ending at or before it were emitted by others
  std::uint64_t added_ = 0;       // changed bytes of the runs added

  // The run being gathered, [run_begin_, run_end_).
  std::uint64_t run_begin_ = 0;
  std::uint64_t run_end_ = 0;
  bool have_run_ = false;
  bool started_ = false;

  Window window_;
  Entry last_{};  // the end of the last run handled, outside the window
  bool have_last_ = false;
  // Nodes from the trunk on; node `id` is nodes_[id - base_id_], the trunk nodes_[head_].
  std::vector<Node> nodes_;
  std::size_t head_ = 0;
  std::uint64_t base_id_ = 0;
  std::size_t nodes_at_advance_ = 0;
  unsigned runs_since_advance_ = 0;
  std::vector<std::uint64_t> chain_;  // nodes to emit together (EmitAll)

  // Saved states, while the undecided stretch is too long to keep whole.
  bool sparse_ = false;
  std::deque<SavedState> states_;
  std::size_t states_base_ = 0;  // index of states_.front()
  std::uint64_t states_taken_ = 0;
  std::uint64_t spacing_;
};

}  // namespace

struct RecordPacker::Impl {
  Impl(bool undo, Sink sink_in, Rescan rescan_in, Limits limits_in)
      : sink(std::move(sink_in)),
        rescan(std::move(rescan_in)),
        limits(limits_in),
        shared{undo ? 2 : 1, undo, sink, rescan, limits},
        engine(shared, 0) {
    engine.StartFresh();
  }
  Sink sink;
  Rescan rescan;
  Limits limits;
  Shared shared;
  Engine engine;
};

RecordPacker::RecordPacker(bool undo, Sink sink, Rescan rescan, Limits limits)
    : impl_(std::make_unique<Impl>(undo, std::move(sink), std::move(rescan), limits)) {}

RecordPacker::~RecordPacker() = default;

void RecordPacker::AddChangedRun(std::uint64_t offset, std::uint64_t length) {
  impl_->engine.Add(offset, length);
}

void RecordPacker::AddChangedRuns(const RunBatch& batch) { impl_->engine.AddRuns(batch); }

void RecordPacker::Finish(std::uint64_t image_length) { impl_->engine.Finish(image_length); }

std::uint64_t RecordPacker::EmittedBytes() const { return impl_->shared.emitted; }

std::uint64_t RecordPacker::ChangedBytes() const { return impl_->engine.added(); }

bool RecordPacker::ok() const { return impl_->shared.ok; }

}  // namespace ppf
