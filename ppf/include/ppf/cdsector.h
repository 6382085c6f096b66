// CD sectors as a raw image stores them: 2,352 bytes each, with a sync pattern, an address and
// mode header, and, in data sectors, an error-detection code (EDC, a CRC-32) and two layers of
// Reed-Solomon parity (P and Q) over the data. Knows nothing of files; see cdimage.h for that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ppf::cd {

inline constexpr std::size_t kRawSectorSize = 2352;
inline constexpr std::size_t kCookedSectorSize = 2048;  // the user data of a Mode 1 sector
inline constexpr std::size_t kSyncSize = 12;
inline constexpr std::uint32_t kPregapFrames = 150;     // LBA 0 is at 00:02:00

// What a sector's header says it is.
enum class Layout {
  kNoSync,      // no sync pattern: audio, or not a data sector at all
  kMode0,       // sync, mode 0: zeros, no codes
  kMode1,       // 2,048 data bytes, EDC, 8 zeros, P and Q parity
  kMode2Form1,  // subheader, 2,048 data bytes, EDC, P and Q parity (computed with a zero address)
  kMode2Form2,  // subheader, 2,324 data bytes, EDC (zero where the disc leaves it out)
  kCorrupt,     // sync, but a mode byte of 3 or more, or two subheader copies that disagree:
                // what the codes should cover cannot be told, so they are neither checked nor
                // rewritten
};

// Whether `sector` starts with the sync pattern (00, ten times FF, 00).
bool HasSync(const unsigned char* sector);

// The layout of the 2,352-byte `sector`.
Layout LayoutOf(const unsigned char* sector);

// Whether the layout carries codes that can be checked and mended (Mode 1, Mode 2 Form 1 and
// Form 2).
inline bool HasCodes(Layout layout) {
  return layout == Layout::kMode1 || layout == Layout::kMode2Form1 || layout == Layout::kMode2Form2;
}

// Where the codes of a layout lie in the sector: [begin, end); empty for a layout without them.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
ByteRange CodeBytes(Layout layout);

// The EDC over `n` bytes: the CRC-32 with the polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 +
// x + 1), bits taken least significant first, starting from zero, with no final inversion.
// Stored in the sector least significant byte first.
std::uint32_t Edc(const unsigned char* data, std::size_t n);

// Whether the sector's codes match its data. True for a layout without codes, and for a Form 2
// sector whose EDC is zero (the disc left it out).
bool CodesSound(const unsigned char* sector);

// Rewrites the sector's codes from its data (for Mode 1 also the 8 zero bytes); leaves a sector
// of a layout without codes as it is. A Form 2 sector whose EDC is zero is left as it is too.
// Returns whether anything changed.
bool MendCodes(unsigned char* sector);

// The P and Q parity over bytes 12 to 2,351 as they are, for a Mode 1 sector (with a Mode 2
// Form 1 sector, MendCodes clears the address first). Writes bytes 2,076 to 2,351.
void ComputeParity(unsigned char* sector);

// Minutes, seconds and frames of a sector number counted from the start of the disc's data
// (LBA), as "MM:SS:FF".
struct Msf {
  std::uint32_t minutes = 0, seconds = 0, frames = 0;
};
Msf MsfOf(std::uint64_t lba);

}  // namespace ppf::cd
