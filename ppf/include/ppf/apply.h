// Applying a patch to an image in place, or undoing it with the patch's undo data. A run either
// does the whole job or leaves the image as it found it, byte for byte and at its old length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ppf/error.h"
#include "ppf/reader.h"
#include "ppf/scan.h"

namespace ppf {

enum class Direction { kApply, kUndo };

struct ApplyOptions {
  // Makes every check of a real run (the image opened for writing, the room on its volume, the
  // journal beside the image made) and then stops: nothing is written.
  bool dry_run = false;
  Progress progress;  // may be empty; the journal's writing counts as the first half
  // Asked often (between records, between writes); true makes the run stop as soon as it can:
  // before the image changes it just ends, afterwards it first puts the image back. It ends
  // with kStopped. A program's signal handler sets what this reads. May be empty.
  std::function<bool()> stop_requested;
  // For tests: asked before each write to the image, with its position and size; false makes
  // that write fail as on a full disk (it may also throw). Empty in real runs.
  std::function<bool(std::uint64_t offset, std::size_t n)> write_fault;
  // For tests: called once the image has been changed and synced, before its journal goes (a
  // test ends the process there, as a power cut would). Empty in real runs.
  std::function<void()> before_journal_removed;
  // Checks of the image beyond the patch's own, e.g. against checksums the patch carries. Both
  // get the patch as read and the image as it is open. `check_before` is asked after every other
  // check and before anything is written (also in a test run); its failure is the run's result
  // and nothing is written. `check_after` is asked once every record is written and synced; its
  // failure puts the image back as it was, as a failing write does, and is the run's result.
  // Empty: no such check.
  std::function<Status(const PatchInfo& info, const File& image)> check_before, check_after;
};

// Changes the image at `image_path` in place. Nothing is written until the whole patch has been
// read and checked, the image has passed the validation check, and its volume has been found to
// have room for the patched image:
// - apply: the image's validation bytes (zeros past its end) must equal the patch's block, and a
//   2.0 patch's recorded image size must equal the image's size;
// - undo: the block must equal the patched state, i.e. the patch's block with the records' data
//   laid over it, since the records may have changed those bytes;
// - room: the patched length (the end of the farthest record, if past the image's end) must not
//   pass the largest file the volume allows (kTooLarge), and the growth, as if every byte of it
//   were written out, plus any file of saved bytes must fit its free space (kNoSpace).
//   The room counts the journal, the holes of a sparse image that the run fills, and on a
//   copy-on-write volume the overwritten bytes too, since there each of them takes new room.
// A record that reaches past the image's end extends it; nothing shortens it.
// Before the first byte of the image changes, the bytes the run overwrites and the image's length
// are in a journal beside it (JournalPath, ppf/journal.h), complete and safe on the disk; then
// the image is written and synced, and then the journal goes. When a write fails, memory runs
// out or a stop is asked for, the run lays the journal back (the image cut to its old length,
// its holes given back where the system can) and fails with kWriteFailed, kOutOfMemory or
// kStopped, its detail "the file is unchanged"; should even that fail, it fails with
// kPartlyChanged and keeps the journal, which PutBackImage lays back later, as it does after a
// kill or a crash.
// Errors: those of File::Open and ReadPatch, kSameFile (patch and image are one file),
// kNoUndoData, kWrongFile, kTooLarge, kNoSpace, kWriteFailed (also when the journal cannot be
// made; nothing is written then), kOutOfMemory, kStopped, kPartlyChanged (also when an earlier
// run's journal is beside the image: put it back first).
// `info`, when given, receives the patch's description.
Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const ApplyOptions& options, PatchInfo* info = nullptr);

// The same with the patch held by `patch` (in memory, say); `patch_name` stands for it in
// errors.
Status ApplyPatch(const ByteSource& patch, const std::string& patch_name,
                  const std::string& image_path, Direction direction, const ApplyOptions& options,
                  PatchInfo* info = nullptr);

// The same with default options.
Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const Progress& progress = {}, PatchInfo* info = nullptr);

}  // namespace ppf
