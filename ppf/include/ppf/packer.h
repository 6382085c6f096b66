// Chooses the records of a patch: given the runs of changed bytes of two equal-length images, in
// ascending order, it emits the set of records (at most 255 bytes each, never overlapping, in
// ascending order) that makes the smallest patch the format allows. Nearby runs are merged
// through unchanged bytes wherever that saves bytes. The last record always reaches the images'
// last byte, so that a patch applied to a shorter file yields the full length.
//
// Memory stays bounded whatever the image size: decisions are taken as soon as later input can
// no longer change them, and a stretch that stays undecided for long is kept as a few saved
// states and decided later by going over its runs again (see `Rescan`), never by giving up on
// the smallest patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "ppf/runs.h"

namespace ppf {

// Bytes a record of `length` data bytes (at most 255) takes in a patch: 8 for the position, 1 for
// the length, the data, and the same number of undo bytes again when the patch carries undo data.
// In 32-bit numbers, which a 32-bit build multiplies in one instruction: it is counted for every
// record.
constexpr std::uint32_t RecordCost(std::uint32_t length, bool undo) {
  return 9 + length * (undo ? 2u : 1u);
}

inline constexpr std::uint32_t kMaxRecordLength = 255;

// How much may stay undecided in memory. With the defaults the packer takes at most about 8 MiB,
// and as much again for each nested look at a stretch (rarely more than two deep).
struct PackerLimits {
  // Pending decisions (32 bytes each) before the packer falls back to saved states.
  std::size_t max_pending = std::size_t{1} << 17;
  // Image bytes between saved states at first; doubles after every `states_per_doubling`.
  std::uint64_t state_spacing = std::uint64_t{1} << 22;
  std::uint32_t states_per_doubling = 64;
  // Threads that go over the saved states' stretches again once their chain is known, each
  // stretch with a nested packer of its own, while the caller's thread emits their records in
  // order; 0 or 1: the caller's thread does it all. With more, the rescan is called from that
  // many threads at once and must allow it.
  unsigned rescan_threads = 0;
};

class RecordPacker {
 public:
  // Receives each record's position and length (1 to 255), in ascending order.
  using Sink = std::function<void(std::uint64_t offset, std::uint32_t length)>;

  // Receives changed runs a batch at a time, in ascending order (see RunBatch).
  using RunBatchSink = ppf::RunBatchSink;

  // Reports again, in ascending order, the changed runs that lie in [begin, end) (runs that
  // cross either end cut there; a run may come in adjacent pieces), in batches of any size.
  // Called only from inside AddChangedRun(s) and Finish, on the same thread or, with
  // `Limits::rescan_threads` above 1, on threads of the packer's own meanwhile. Returns false when
  // it cannot (a read error): the packer then emits nothing more, and the caller is expected to
  // discard the patch.
  using Rescan =
      std::function<bool(std::uint64_t begin, std::uint64_t end, const RunBatchSink& add)>;

  using Limits = PackerLimits;

  // Without a rescan the packer keeps every undecided stretch in memory, however long.
  RecordPacker(bool undo, Sink sink, Rescan rescan = {}, Limits limits = {});
  ~RecordPacker();
  RecordPacker(const RecordPacker&) = delete;
  RecordPacker& operator=(const RecordPacker&) = delete;

  // Adds a run of changed bytes [offset, offset + length). Runs come in ascending order and do
  // not overlap; adjacent runs are joined.
  void AddChangedRun(std::uint64_t offset, std::uint64_t length);

  // The same for a batch of runs, in order: cheaper per run where runs come by the million.
  void AddChangedRuns(const RunBatch& batch);

  // Ends the input: the image is `image_length` bytes long (0 means an empty image, which needs
  // no record). Emits every remaining record. Call once.
  void Finish(std::uint64_t image_length);

  // Total bytes of the records emitted so far.
  std::uint64_t EmittedBytes() const;

  // Total bytes of the changed runs added so far (AddChangedRun and AddChangedRuns).
  std::uint64_t ChangedBytes() const;

  // False once a rescan has failed; nothing has been emitted since.
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ppf
