// The largest single ReadFile/WriteFile (or system transfer call) that the Windows programs
// make; longer transfers go in pieces of this size. The calls take a 32-bit count, bigger single
// transfers gain nothing, and some file systems (network shares among them) refuse them.
#pragma once

#include <cstddef>

namespace transfer_win {

inline constexpr std::size_t kMaxTransfer = std::size_t{16} << 20;

}  // namespace transfer_win
