// The sector codes of raw CD images: the EDC's CRC-32 through a table, and the P and Q parity
// as two Reed-Solomon codes over GF(2^8) laid across the sector's bytes as rows and diagonals.
#include "ppf/cdsector.h"

#include <array>
#include <cstring>

namespace ppf::cd {
namespace {

constexpr std::size_t kHeaderAt = 12;      // minutes, seconds, frames, mode
constexpr std::size_t kModeAt = 15;
constexpr std::size_t kSubheaderAt = 16;   // two copies of 4 bytes
constexpr std::size_t kMode1EdcAt = 2064;  // over bytes 0 to 2,063
constexpr std::size_t kMode1ZerosAt = 2068;
constexpr std::size_t kForm1EdcAt = 2072;  // over bytes 16 to 2,071
constexpr std::size_t kForm2EdcAt = 2348;  // over bytes 16 to 2,347
constexpr std::size_t kParityAt = 2076;    // P: 172 bytes, then Q: 104 bytes

// The EDC's polynomial, bits reversed: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1.
constexpr std::uint32_t kEdcPolynomial = 0xD8018001u;

struct Tables {
  std::array<std::uint32_t, 256> edc{};
  std::array<std::uint8_t, 256> exp{};  // exp[i] = alpha^i, alpha a root of x^8+x^4+x^3+x^2+1
  std::array<std::uint8_t, 256> log{};
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kEdcPolynomial : 0);
      edc[i] = c;
    }
    std::uint32_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(x);
      log[x] = static_cast<std::uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    exp[255] = exp[0];
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

std::uint8_t Multiply(std::uint8_t a, unsigned power) {  // a * alpha^power
  if (a == 0) return 0;
  return T().exp[(T().log[a] + power) % 255];
}

// One Reed-Solomon code word of `n` bytes, the last two its parity, whose checks are
// sum v[i] = 0 and sum alpha^(n-1-i) v[i] = 0. Sets the parity from the n - 2 bytes before it.
// `at(i)` gives the position of byte i of the word in the sector.
template <typename Position>
void SetParity(unsigned char* sector, unsigned n, Position at) {
  std::uint8_t d0 = 0, d1 = 0;
  for (unsigned i = 0; i + 2 < n; ++i) {
    const std::uint8_t v = sector[at(i)];
    d0 ^= v;
    d1 ^= Multiply(v, n - 1 - i);
  }
  // With p0 at weight alpha and p1 at weight 1: p1 = d0 + p0 and (alpha + 1) p0 = d0 + d1.
  const std::uint8_t sum = d0 ^ d1;
  const std::uint8_t alpha_plus_one = 3;
  const std::uint8_t p0 =
      sum == 0 ? 0 : T().exp[(T().log[sum] + 255 - T().log[alpha_plus_one]) % 255];
  sector[at(n - 2)] = p0;
  sector[at(n - 1)] = static_cast<std::uint8_t>(d0 ^ p0);
}

void StoreEdc(unsigned char* at, std::uint32_t edc) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(edc >> (8 * i));
}

std::uint32_t LoadEdc(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

bool HasSync(const unsigned char* sector) {
  if (sector[0] != 0 || sector[kSyncSize - 1] != 0) return false;
  for (std::size_t i = 1; i + 1 < kSyncSize; ++i) {
    if (sector[i] != 0xFF) return false;
  }
  return true;
}

Layout LayoutOf(const unsigned char* sector) {
  if (!HasSync(sector)) return Layout::kNoSync;
  switch (sector[kModeAt]) {
    case 0: return Layout::kMode0;
    case 1: return Layout::kMode1;
    case 2:
      if (std::memcmp(sector + kSubheaderAt, sector + kSubheaderAt + 4, 4) != 0)
        return Layout::kCorrupt;
      return (sector[kSubheaderAt + 2] & 0x20) ? Layout::kMode2Form2 : Layout::kMode2Form1;
    default: return Layout::kCorrupt;
  }
}

ByteRange CodeBytes(Layout layout) {
  switch (layout) {
    case Layout::kMode1: return {kMode1EdcAt, kRawSectorSize};
    case Layout::kMode2Form1: return {kForm1EdcAt, kRawSectorSize};
    case Layout::kMode2Form2: return {kForm2EdcAt, kRawSectorSize};
    default: return {};
  }
}

std::uint32_t Edc(const unsigned char* data, std::size_t n) {
  const auto& table = T().edc;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

void ComputeParity(unsigned char* sector) {
  // The bytes from the header on are 16-bit words, the two bytes of a word in two planes that
  // are coded alike. P: 43 columns of 24 words, each with 2 parity words below. Q: 26 diagonals
  // of 43 words across the data and P, each with 2 parity words after the Q of the others.
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (unsigned column = 0; column < 43; ++column) {
      SetParity(sector, 26, [&](unsigned i) {
        return kHeaderAt + 2 * (43 * i + column) + plane;
      });
    }
    for (unsigned diagonal = 0; diagonal < 26; ++diagonal) {
      SetParity(sector, 45, [&](unsigned i) {
        const unsigned word = i < 43 ? (44 * i + 43 * diagonal) % 1118 : 1118 + 26 * (i - 43) + diagonal;
        return kHeaderAt + 2 * word + plane;
      });
    }
  }
}

bool MendCodes(unsigned char* sector) {
  const Layout layout = LayoutOf(sector);
  if (!HasCodes(layout)) return false;
  if (layout == Layout::kMode2Form2 && LoadEdc(sector + kForm2EdcAt) == 0) return false;
  unsigned char before[kRawSectorSize];
  std::memcpy(before, sector, kRawSectorSize);
  if (layout == Layout::kMode1) {
    StoreEdc(sector + kMode1EdcAt, Edc(sector, kMode1EdcAt));
    std::memset(sector + kMode1ZerosAt, 0, kParityAt - kMode1ZerosAt);
    ComputeParity(sector);
  } else if (layout == Layout::kMode2Form1) {
    StoreEdc(sector + kForm1EdcAt, Edc(sector + kSubheaderAt, kForm1EdcAt - kSubheaderAt));
    unsigned char address[4];
    std::memcpy(address, sector + kHeaderAt, 4);
    std::memset(sector + kHeaderAt, 0, 4);
    ComputeParity(sector);
    std::memcpy(sector + kHeaderAt, address, 4);
  } else {
    StoreEdc(sector + kForm2EdcAt, Edc(sector + kSubheaderAt, kForm2EdcAt - kSubheaderAt));
  }
  return std::memcmp(before, sector, kRawSectorSize) != 0;
}

bool CodesSound(const unsigned char* sector) {
  unsigned char copy[kRawSectorSize];
  std::memcpy(copy, sector, kRawSectorSize);
  return !MendCodes(copy);
}

Msf MsfOf(std::uint64_t lba) {
  const std::uint64_t frames = lba + kPregapFrames;
  Msf m;
  m.frames = static_cast<std::uint32_t>(frames % 75);
  m.seconds = static_cast<std::uint32_t>(frames / 75 % 60);
  m.minutes = static_cast<std::uint32_t>(frames / 75 / 60);
  return m;
}

}  // namespace ppf::cd
