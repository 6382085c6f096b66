// The record packer as it was before the sliding-window rewrite, kept only so that the packer
// benchmark can print the two side by side. It merged runs through a shortest path over every
// live candidate, and took a forced (not always optimal) decision when too much was undecided.
#include "previous_packer.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace previous {

using ppf::kMaxRecordLength;
using ppf::RecordCost;
namespace {

constexpr std::int64_t kRecordOverhead = 9;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Past this many undecided skip points (only reachable by inputs built to keep many partial
// solutions alive at once), the best partial solution so far is taken, to keep memory bounded.
constexpr std::size_t kMaxPendingNodes = 1u << 18;

std::int64_t Ceil255(std::uint64_t length) {
  return static_cast<std::int64_t>((length + kMaxRecordLength - 1) / kMaxRecordLength);
}

}  // namespace

struct PreviousPacker::Impl {
  // A skip point: the optimum for everything before `begin` ends with a piece that stops at
  // `piece_end` (exclusive) after starting at the predecessor's `begin`. The segment's first
  // node has no predecessor and no piece.
  struct Node {
    std::uint64_t begin;
    std::uint64_t piece_end;
    std::uint64_t pred;  // node id, or kNone
    std::int64_t cost;   // bytes of all records before `begin`
    std::uint32_t refs;  // live children, plus one while the node is a candidate
  };

  Impl(bool undo, Sink sink)
      : k(undo ? 2 : 1), hard_gap(undo ? 5 : 9), sink(std::move(sink)) {}

  const std::int64_t k;
  const std::uint64_t hard_gap;  // smallest gap with k * gap >= 9
  Sink sink;
  std::uint64_t emitted = 0;

  // The run being gathered, [run_begin, run_end); empty when run_end == run_begin.
  std::uint64_t run_begin = 0;
  std::uint64_t run_end = 0;
  bool have_run = false;
  bool in_segment = false;

  // Nodes of the current segment; node `id` is nodes[id - base_id]. nodes[head] is the trunk:
  // every live node descends from it, and everything before it has been emitted and is dropped
  // from the front of the vector now and then.
  std::vector<Node> nodes;
  std::size_t head = 0;
  std::uint64_t base_id = 0;
  std::vector<std::uint64_t> candidates;  // ids, ascending by begin

  Node& At(std::uint64_t id) { return nodes[id - base_id]; }
  std::uint64_t TrunkId() const { return base_id + head; }
  std::size_t Pending() const { return nodes.size() - head; }

  std::int64_t PieceCost(std::uint64_t length) const {
    return kRecordOverhead * Ceil255(length) + k * static_cast<std::int64_t>(length);
  }

  // Cost of everything up to `end` when the last piece starts at candidate `id`.
  std::int64_t CostThrough(std::uint64_t id, std::uint64_t end) {
    const Node& n = At(id);
    return n.cost + PieceCost(end - n.begin);
  }

  void EmitPiece(std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t pos = begin; pos < end; pos += kMaxRecordLength) {
      auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxRecordLength, end - pos));
      emitted += RecordCost(length, k == 2);
      sink(pos, length);
    }
  }

  void Release(std::uint64_t id) {
    while (id != kNone) {
      Node& n = At(id);
      assert(n.refs > 0);
      if (--n.refs != 0) return;
      id = n.pred;
    }
  }

  // True when `later` is at least as good as `earlier` for every piece end still to come.
  // With D = later.begin - earlier.begin, ceil((x + D) / 255) - ceil(x / 255) takes the values
  // floor(D / 255) and, unless 255 divides D, one more.
  bool Dominates(const Node& later, const Node& earlier) const {
    const std::uint64_t d = later.begin - earlier.begin;
    const std::int64_t q = static_cast<std::int64_t>(d / kMaxRecordLength);
    return Normalized(later) <= Normalized(earlier) + kRecordOverhead * q;
  }
  bool DominatedBy(const Node& later, const Node& earlier) const {
    const std::uint64_t d = later.begin - earlier.begin;
    const std::int64_t q = static_cast<std::int64_t>(d / kMaxRecordLength) +
                           (d % kMaxRecordLength != 0 ? 1 : 0);
    return Normalized(later) >= Normalized(earlier) + kRecordOverhead * q;
  }
  std::int64_t Normalized(const Node& n) const {
    return n.cost - k * static_cast<std::int64_t>(n.begin);
  }

  std::uint64_t NewNode(std::uint64_t begin, std::uint64_t piece_end, std::uint64_t pred,
                        std::int64_t cost) {
    if (pred != kNone) ++At(pred).refs;
    nodes.push_back(Node{begin, piece_end, pred, cost, 1});
    return base_id + nodes.size() - 1;
  }

  void AddCandidate(std::uint64_t id) {
    const Node& fresh = At(id);
    for (std::uint64_t old : candidates) {
      if (DominatedBy(fresh, At(old))) {
        Release(id);
        return;
      }
    }
    auto kept = candidates.begin();
    for (std::uint64_t old : candidates) {
      if (Dominates(fresh, At(old))) {
        Release(old);
      } else {
        *kept++ = old;
      }
    }
    candidates.erase(kept, candidates.end());
    candidates.push_back(id);
  }

  // Emits the pieces that every live candidate's chain shares.
  void AdvanceTrunk() {
    while (Pending() > 1) {
      const Node& trunk = nodes[head];
      const bool is_candidate = !candidates.empty() && candidates.front() == TrunkId();
      if (trunk.refs != 1 || is_candidate) break;
      // The first live node after the trunk is its only child.
      std::size_t child = head + 1;
      while (nodes[child].refs == 0) ++child;
      EmitPiece(trunk.begin, nodes[child].piece_end);
      head = child;
    }
    if (head >= 4096 && head * 2 >= nodes.size()) {
      nodes.erase(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(head));
      base_id += head;
      head = 0;
    }
  }

  // Keeps only the candidate that is best right now; used when too much is undecided.
  void ForceDecision(std::uint64_t end) {
    std::uint64_t best = candidates.front();
    for (std::uint64_t id : candidates) {
      if (CostThrough(id, end) < CostThrough(best, end)) best = id;
    }
    for (std::uint64_t id : candidates) {
      if (id != best) Release(id);
    }
    candidates.assign(1, best);
    AdvanceTrunk();
  }

  void ClearSegment() {
    base_id += nodes.size();
    nodes.clear();
    head = 0;
    candidates.clear();
  }

  void StartSegment(std::uint64_t begin) {
    ClearSegment();
    candidates.push_back(NewNode(begin, begin, kNone, 0));
    in_segment = true;
  }

  // The segment's runs so far end at `end`, and a soft gap follows, up to `next_begin`.
  void AddSkipPoint(std::uint64_t end, std::uint64_t next_begin) {
    std::uint64_t best = candidates.front();
    std::int64_t best_cost = CostThrough(best, end);
    for (std::uint64_t id : candidates) {
      const std::int64_t c = CostThrough(id, end);
      if (c <= best_cost) {  // ties go to the later start: shorter chains
        best = id;
        best_cost = c;
      }
    }
    AddCandidate(NewNode(next_begin, end, best, best_cost));
    AdvanceTrunk();
    if (Pending() > kMaxPendingNodes) ForceDecision(end);
  }

  // The segment's last run ends at `end`: take the best candidate and emit the rest.
  void CloseSegment(std::uint64_t end) {
    std::uint64_t best = candidates.front();
    for (std::uint64_t id : candidates) {
      if (CostThrough(id, end) <= CostThrough(best, end)) best = id;
    }
    std::vector<std::uint64_t> chain;
    for (std::uint64_t id = best; id != TrunkId(); id = At(id).pred) chain.push_back(id);
    std::uint64_t begin = nodes[head].begin;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      EmitPiece(begin, At(*it).piece_end);
      begin = At(*it).begin;
    }
    EmitPiece(begin, end);
    ClearSegment();
    in_segment = false;
  }

  // A maximal run of required bytes is complete; `next_begin` is where the next one starts,
  // or kNone at the end of the input.
  void FinishRun(std::uint64_t next_begin) {
    if (!in_segment) StartSegment(run_begin);
    if (next_begin != kNone && next_begin - run_end < hard_gap) {
      AddSkipPoint(run_end, next_begin);
    } else {
      CloseSegment(run_end);
    }
  }

  void Add(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    if (have_run && offset <= run_end) {
      run_end = std::max(run_end, offset + length);
      return;
    }
    if (have_run) FinishRun(offset);
    run_begin = offset;
    run_end = offset + length;
    have_run = true;
  }
};

PreviousPacker::PreviousPacker(bool undo, Sink sink)
    : impl_(std::make_unique<Impl>(undo, std::move(sink))) {}

PreviousPacker::~PreviousPacker() = default;

void PreviousPacker::AddChangedRun(std::uint64_t offset, std::uint64_t length) {
  impl_->Add(offset, length);
}

void PreviousPacker::Finish(std::uint64_t image_length) {
  Impl& p = *impl_;
  if (image_length > 0 && (!p.have_run || p.run_end < image_length)) {
    p.Add(image_length - 1, 1);
  }
  if (p.have_run) p.FinishRun(kNone);
  p.have_run = false;
}

std::uint64_t PreviousPacker::EmittedBytes() const { return impl_->emitted; }

}  // namespace previous
