// What a refused file is, compared with what the patch expects.
#include "ppf/explain.h"

#include <array>
#include <cstring>

#include "ppf/format.h"
#include "ppf/sums.h"

namespace ppf {
namespace {

constexpr std::uint64_t kRawSector = 2352;
constexpr std::uint64_t kIsoSector = 2048;
// Where a raw sector's 2,048 bytes of user data start: after the sync pattern and the header
// (mode 1), or after them and the subheader (mode 2 form 1).
constexpr std::uint64_t kUserDataAt[] = {16, 24};
constexpr unsigned char kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Whether the image has the CD sync pattern at the start of its sectors 0 and 16 (the first
// sectors of a disc's data and its volume descriptor), as a raw image does.
// A file too short for sector 16 counts by its sector 0 alone.
bool HasSync(const File& image) {
  for (std::uint64_t sector : {0u, 16u}) {
    const std::uint64_t at = sector * kRawSector;
    if (image.size() < at + sizeof kSync) return sector > 0;
    unsigned char head[sizeof kSync];
    if (!image.ReadAt(at, head, sizeof head) || std::memcmp(head, kSync, sizeof kSync) != 0)
      return false;
  }
  return true;
}

// Whether `image` holds the patch's validation block where the same bytes of the disc lie in
// the other sector layout: an ISO's for a patch taken from a raw image, or a raw image's for a
// patch taken from an ISO.
bool BlockUnderOtherLayout(const PatchInfo& info, const File& image, bool image_is_raw) {
  if (!info.has_validation) return false;
  const std::uint64_t at = info.validation_offset;
  const std::uint64_t from_sector = image_is_raw ? kIsoSector : kRawSector;
  for (std::uint64_t data_at : kUserDataAt) {
    const std::uint64_t sector = at / from_sector, within = at % from_sector;
    std::uint64_t there;
    if (image_is_raw) {  // the patch's block is ISO bytes: find them in the raw sector
      if (within + kValidationSize > kIsoSector) return false;
      there = sector * kRawSector + data_at + within;
    } else {             // the patch's block is raw bytes: they must lie in the user data
      if (within < data_at || within - data_at + kValidationSize > kIsoSector) continue;
      there = sector * kIsoSector + (within - data_at);
    }
    std::array<unsigned char, kValidationSize> bytes;
    if (image.size() < there + kValidationSize || !image.ReadAt(there, bytes.data(), bytes.size()))
      continue;
    if (bytes == info.validation) return true;
  }
  return false;
}

const char kMadeForRaw[] = "the patch was made for a raw image (2,352-byte sectors) and this file "
                           "is an ISO (2,048-byte sectors)";
const char kMadeForIso[] = "the patch was made for an ISO (2,048-byte sectors) and this file is a "
                           "raw image (2,352-byte sectors)";

// What two sizes say of the sector layouts: the same number of sectors of 2,352 bytes in the one
// and 2,048 in the other. Empty when they say nothing.
std::string Layouts(std::uint64_t expected, std::uint64_t actual) {
  if (expected == 0 || actual == 0) return {};
  if (expected % kRawSector == 0 && actual % kIsoSector == 0 &&
      expected / kRawSector == actual / kIsoSector)
    return std::string(kMadeForRaw) + " of the same " + Grouped(actual / kIsoSector) + " sectors";
  if (expected % kIsoSector == 0 && actual % kRawSector == 0 &&
      expected / kIsoSector == actual / kRawSector)
    return std::string(kMadeForIso) + " of the same " + Grouped(actual / kRawSector) + " sectors";
  return {};
}

}  // namespace

std::string GroupedBytes(std::uint64_t n) { return Grouped(n) + (n == 1 ? " byte" : " bytes"); }

std::string ExplainSizes(std::uint64_t expected, std::uint64_t actual) {
  if (expected == actual) return {};
  const std::string layouts = Layouts(expected, actual);
  return "the patch expects a file of " + GroupedBytes(expected) + " and this file has " +
         GroupedBytes(actual) + (layouts.empty() ? "" : ": " + layouts);
}

std::string ExplainWrongFile(const PatchInfo& info, const File& image, Direction direction) {
  const bool undo = direction == Direction::kUndo;
  // The size the patch expects: from its checksum lines, or a 2.0 patch's header.
  bool has_size = false;
  std::uint64_t size = 0;
  PatchSums sums;
  if (info.has_file_id && ParseSums(info.file_id, &sums)) {
    has_size = true;
    size = undo ? sums.result.size : sums.original.size;
  } else if (info.has_original_size && !undo) {
    has_size = true;
    size = info.original_size;
  }
  if (has_size && size != image.size()) return ExplainSizes(size, image.size());

  const bool raw = HasSync(image);
  if (!undo && BlockUnderOtherLayout(info, image, raw)) {
    return std::string(raw ? kMadeForIso : kMadeForRaw) + " (its validation bytes are there, at " +
           "the other layout's place); this file has " + GroupedBytes(image.size());
  }
  if (has_size) {
    return "this file has the size the patch expects (" + GroupedBytes(size) + ") but other " +
           "contents where the patch checks them: it is another version or dump of the file";
  }
  // A patch that names no size: its farthest record still tells how large its file was, when it
  // ends at that file's end as the records of a patch of a whole image do.
  if (!undo && info.image_end > image.size()) {
    const std::string layouts = Layouts(info.image_end, image.size());
    if (!layouts.empty()) {
      return layouts + " (the patch writes up to byte " + Grouped(info.image_end - 1) +
             "; this file has " + GroupedBytes(image.size()) + ")";
    }
  }
  return "this file (" + GroupedBytes(image.size()) + (raw ? ", a raw image" : "") +
         ") differs from the one the patch was made for where the patch checks it: it is another "
         "file, or another version or dump of it";
}

std::string ExplainWrongFile(const std::string& patch_path, const std::string& image_path,
                             Direction direction) {
  File patch, image;
  if (!File::Open(patch_path, File::Mode::kRead, &patch).ok() ||
      !File::Open(image_path, File::Mode::kRead, &image).ok())
    return {};
  FileSource source(patch);
  PatchInfo info;
  if (!ReadPatch(source, &info).ok()) return {};
  return ExplainWrongFile(info, image, direction);
}

}  // namespace ppf
