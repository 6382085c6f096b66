// Plain words for a file that a patch refuses: what the patch expects and what the file is, so
// that a user can tell a raw disc image from an ISO, another dump from the right one, and a
// file of the wrong size from a damaged patch.
#pragma once

#include <cstdint>
#include <string>

#include "ppf/apply.h"
#include "ppf/file.h"
#include "ppf/reader.h"

namespace ppf {

// "1,234,567 bytes" (or "1 byte").
std::string GroupedBytes(std::uint64_t n);

// A sentence on two sizes that differ, e.g. "the patch expects a file of 2,352,000 bytes and
// this file has 2,048,000 bytes: the patch was made for a raw image (2,352-byte sectors) and this
// file is an ISO (2,048-byte sectors) of the same 1,000 sectors". Empty when they are equal.
std::string ExplainSizes(std::uint64_t expected, std::uint64_t actual);

// A sentence on why the patch refuses `image` (its validation block, a 2.0 patch's image size,
// or the original's size in the patch's checksum lines differ): the sizes as above where the
// patch says what size it expects; otherwise, where the CD sync pattern at the image's sector
// starts and the patch's validation block taken under the other sector layout show it, that the
// patch was made for a raw image and this is an ISO, or the reverse; otherwise, where the size
// is the expected one, that this is another version or dump of the file. For undo the file
// expected is the patched one.
std::string ExplainWrongFile(const PatchInfo& info, const File& image, Direction direction);

// The same, opening both files; empty when one cannot be read.
std::string ExplainWrongFile(const std::string& patch_path, const std::string& image_path,
                             Direction direction);

}  // namespace ppf
