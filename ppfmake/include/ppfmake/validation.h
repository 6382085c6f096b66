// Where ppfmake takes a patch's validation block from by default (image type BIN), and the switch
// that leaves the block out. Part of its public contract, like the exit codes: the front-end
// needs them to tell when a block taken from its working copy could not match the real original.
#pragma once

#include <cstdint>

namespace ppfmake {

inline constexpr std::uint64_t kBinValidationOffset = 0x9320;
inline constexpr std::uint64_t kValidationSize = 1024;
inline constexpr const char* kNoValidationSwitch = "-n";

}  // namespace ppfmake
