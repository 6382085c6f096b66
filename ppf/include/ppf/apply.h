// Applying a patch to an image in place, or undoing it with the patch's undo data.
#pragma once

#include <string>

#include "ppf/error.h"
#include "ppf/reader.h"
#include "ppf/scan.h"

namespace ppf {

enum class Direction { kApply, kUndo };

// Changes the image at `image_path` in place. Nothing is written until the whole patch has been
// read and checked and the image has passed the validation check:
// - apply: the image's validation bytes (zeros past its end) must equal the patch's block, and a
//   2.0 patch's recorded image size must equal the image's size;
// - undo: the block must equal the patched state, i.e. the patch's block with the records' data
//   laid over it, since the records may have changed those bytes.
// A record that reaches past the image's end extends it; nothing shortens it.
// Errors: those of File::Open and ReadPatch, kSameFile (patch and image are one file),
// kNoUndoData, kWrongFile, kWriteFailed (the image may then be partly changed).
// `info`, when given, receives the patch's description.
Status ApplyPatch(const std::string& patch_path, const std::string& image_path,
                  Direction direction, const Progress& progress = {}, PatchInfo* info = nullptr);

}  // namespace ppf
