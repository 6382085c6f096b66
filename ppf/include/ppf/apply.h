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
  // file for the overwritten bytes when one is needed) and then stops: nothing is written.
  bool dry_run = false;
  Progress progress;  // may be empty
  // How many of the bytes it overwrites a run keeps in memory so that it can put them back; a
  // run that overwrites more keeps them in a file beside the image, removed when it ends.
  std::size_t memory_for_saved_bytes = 16u << 20;
  // For tests: asked before each write to the image, with its position and size; false makes
  // that write fail as on a full disk. Empty in real runs.
  std::function<bool(std::uint64_t offset, std::size_t n)> write_fault;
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
// A record that reaches past the image's end extends it; nothing shortens it.
// The bytes each write overwrites are saved first; when a write fails, the run puts them back and
// cuts the image to its old length, and then fails with kWriteFailed (its detail says whether
// the image is unchanged).
// Errors: those of File::Open and ReadPatch, kSameFile (patch and image are one file),
// kNoUndoData, kWrongFile, kTooLarge, kNoSpace, kWriteFailed (also when no file for the saved
// bytes can be made; nothing is written then).
// `info`, when given, receives the patch's description.
Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const ApplyOptions& options, PatchInfo* info = nullptr);

// The same with default options.
Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const Progress& progress = {}, PatchInfo* info = nullptr);

}  // namespace ppf
