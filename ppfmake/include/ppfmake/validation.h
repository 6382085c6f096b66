// Where ppfmake takes a patch's validation block from by default (image type BIN), the switch
// that leaves the block out, and the one rule for a block of a resized pair. Part of its public
// contract, like the exit codes: the front-end and `c -r` decide with the same rule, so that
// `c -r` makes the very patch a job of the front-end makes for the pair.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ppfmake {

inline constexpr std::uint64_t kBinValidationOffset = 0x9320;
inline constexpr std::uint64_t kValidationSize = 1024;
inline constexpr const char* kNoValidationSwitch = "-n";

// The bytes of the original's validation block that a copy of it cut to `cut_length` lacks,
// as [begin, end) in the original: empty (begin == end) where the copy keeps all of the block
// the original has, or where it is not cut at all.
struct CutBlockBytes {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  constexpr std::uint64_t size() const { return end - begin; }
};

constexpr CutBlockBytes ValidationBytesCutOff(std::uint64_t original_length,
                                              std::uint64_t cut_length,
                                              std::uint64_t block_offset = kBinValidationOffset) {
  const std::uint64_t end = std::min(original_length, block_offset + kValidationSize);
  const std::uint64_t begin = std::max(cut_length, block_offset);
  return begin < end ? CutBlockBytes{begin, end} : CutBlockBytes{end, end};
}

// Whether a patch made against the copy keeps its validation block, given the bytes the copy
// lacks. A block taken from the copy holds zeros where the copy ends; unless the original holds
// zeros there too, that block would refuse the very original the patch was made for, and the
// patch goes without one.
inline bool KeepsValidationBlock(const unsigned char* cut_off, std::size_t size) {
  return std::all_of(cut_off, cut_off + size, [](unsigned char b) { return b == 0; });
}

}  // namespace ppfmake
