// Creating a PPF 3.0 patch from two images: of equal length, or with `resize` of any lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ppf/error.h"
#include "ppf/format.h"
#include "ppf/scan.h"

namespace ppf {

// Bytes that stand in for the modified image's own at `offset` (a sector's mended codes, say).
struct Replacement {
  std::uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

struct CreateOptions {
  bool undo = false;                       // default: no undo data
  bool validation = true;                  // default: validation block on
  ImageType image_type = ImageType::kBin;  // default: BIN (block at 0x9320; GI: 0x80A0)
  std::string description;                 // default: none (all spaces); at most 50 bytes
  bool has_file_id = false;                // default: no file_id.diz
  std::string file_id;                     // at most 3,072 bytes
  // default: the images must be of equal length. With `resize`, the patch is made against the
  // original as cut or zero-extended to the modified image's length (without writing such a
  // copy), while the validation block is still taken from the original itself.
  bool resize = false;
  ScanOptions scan;                        // how the images are compared
  // default: none. The patch is made as if the modified image held these bytes in place of its
  // own; in ascending order, not overlapping, inside the modified image.
  std::vector<Replacement> replacements;
  // default: the finished patch is read back and checked against both images (CheckCreatedPatch
  // in ppf/verify.h) before it takes its place; a patch that fails the check is not kept.
  bool check = true;
  // default: none. Called once the records are written, before the file description is: may add
  // to the file_id.diz text (which then counts as given, also when it was not); its failure is
  // the run's. The text must stay within 3,072 bytes (kFileIdTooLong).
  std::function<Status(std::string* file_id)> complete_file_id;
};

// Writes the smallest patch the format allows that turns `original` into `modified` to
// `patch_path`. Its last record reaches the modified image's last byte. The patch is written to a
// file of its own in the same folder (see PendingFile) and moved over `patch_path` only when
// complete; on failure that file is removed and an earlier file at `patch_path` is kept.
//
// Checks, in this order, before anything is written: the option lengths
// (kDescriptionTooLong, kFileIdTooLong), both inputs readable (kEmptyPath, kNotFound,
// kIsFolder, kCannotOpen), equal sizes unless `resize` (kSizeMismatch), and that `patch_path` names neither
// input (kSameFile) nor a folder (kPatchIsFolder). Then kCannotCreate, kReadFailed, kWriteFailed,
// kRenameFailed, each with the system's code where it gave one, and kPatchDidNotCheckOut when
// the finished patch fails its check. An input whose state
// (FileState) differs, when a read fails or before the patch takes its name, from what it was
// when opened is kInputChanged, with that input's path: no patch is made from a file someone
// changed meanwhile, even where the change was undone before the end.
Status CreatePatch(const std::string& original, const std::string& modified,
                   const std::string& patch_path, const CreateOptions& options,
                   const Progress& progress = {});

// A PPF 3.0 patch in memory, without validation block or undo data, whose records write the
// replacements (in ascending order, not overlapping): the way to change an image by them
// through ApplyPatch's checks and its all-or-nothing writing.
std::vector<unsigned char> PatchOfReplacements(const std::vector<Replacement>& replacements);

// Lays the replacements (as in CreateOptions) over `n` bytes of the modified image read at
// `offset` into `out`, so that they hold what the patch is made from.
void OverlayReplacements(const std::vector<Replacement>& blocks, std::uint64_t offset,
                         std::size_t n, unsigned char* out);

}  // namespace ppf
