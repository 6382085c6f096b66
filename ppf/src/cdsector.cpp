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
  std::array<std::array<std::uint32_t, 256>, 4> edc{};  // a byte, and the same 1 to 3 bytes on
  std::array<std::uint8_t, 256> times_alpha{};  // v * alpha, alpha a root of x^8+x^4+x^3+x^2+1
  std::array<std::uint8_t, 256> over_alpha_plus_one{};  // v / (alpha + 1)
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kEdcPolynomial : 0);
      edc[0][i] = c;
    }
    for (std::size_t t = 1; t < 4; ++t) {
      for (std::uint32_t i = 0; i < 256; ++i)
        edc[t][i] = (edc[t - 1][i] >> 8) ^ edc[0][edc[t - 1][i] & 0xFF];
    }
    for (unsigned v = 0; v < 256; ++v)
      times_alpha[v] = static_cast<std::uint8_t>((v << 1) ^ ((v & 0x80) ? 0x11D : 0));
    // (alpha + 1) v is v * alpha added to v.
    for (unsigned v = 0; v < 256; ++v) over_alpha_plus_one[times_alpha[v] ^ v] = static_cast<std::uint8_t>(v);
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// The two parity bytes of Reed-Solomon code words of `n` bytes whose checks are sum v[i] = 0
// and sum alpha^(n-1-i) v[i] = 0, the parity last, in both planes at once. Takes the n - 2
// bytes before the parity one at a time, then Set writes the parity at the two places given.
class ParityWord {
 public:
  void Add(const unsigned char* word) {
    const auto& alpha = T().times_alpha;
    d0_[0] ^= word[0];
    d0_[1] ^= word[1];
    // d1 by Horner's rule, alpha^2 times it once all bytes are in.
    horner_[0] = alpha[horner_[0]] ^ word[0];
    horner_[1] = alpha[horner_[1]] ^ word[1];
  }
  void Set(unsigned char* first, unsigned char* second) const {
    const auto& alpha = T().times_alpha;
    for (int plane = 0; plane < 2; ++plane) {
      const std::uint8_t d1 = alpha[alpha[horner_[plane]]];
      // With p0 at weight alpha and p1 at weight 1: (alpha + 1) p0 = d0 + d1, p1 = d0 + p0.
      const std::uint8_t p0 = T().over_alpha_plus_one[d0_[plane] ^ d1];
      first[plane] = p0;
      second[plane] = static_cast<std::uint8_t>(d0_[plane] ^ p0);
    }
  }

 private:
  std::uint8_t d0_[2] = {0, 0};
  std::uint8_t horner_[2] = {0, 0};
};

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
  const auto& t = T().edc;
  std::uint32_t crc = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {  // four bytes a step
    crc ^= static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
           static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
  }
  for (; i < n; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
  return crc;
}

void ComputeParity(unsigned char* sector) {
  // The bytes from the header on are 1,170 16-bit words, the two bytes of a word in two planes
  // that are coded alike. P: 43 columns of 24 words, each with 2 parity words below (rows 24
  // and 25). Q: 26 diagonals of 43 words across the data and P, each with 2 parity words after
  // those of all the others.
  unsigned char* words = sector + kHeaderAt;
  for (unsigned column = 0; column < 43; ++column) {
    ParityWord p;
    for (unsigned row = 0; row < 24; ++row) p.Add(words + 2 * (43 * row + column));
    p.Set(words + 2 * (43 * 24 + column), words + 2 * (43 * 25 + column));
  }
  for (unsigned diagonal = 0; diagonal < 26; ++diagonal) {
    ParityWord q;
    unsigned word = 43 * diagonal;
    for (unsigned i = 0; i < 43; ++i) {
      q.Add(words + 2 * word);
      word += 44;
      if (word >= 1118) word -= 1118;
    }
    q.Set(words + 2 * (1118 + diagonal), words + 2 * (1144 + diagonal));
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
