// The PPF patch layouts: sizes, positions and markers of versions 1.0, 2.0 and 3.0, and the
// little-endian helpers the reader and the writer share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ppf {

enum class ImageType : std::uint8_t { kBin = 0, kGi = 1 };

inline constexpr std::size_t kMagicSize = 5;
inline constexpr std::size_t kDescriptionSize = 50;
inline constexpr std::size_t kValidationSize = 1024;

// The start that every version's header shares: the magic text, the encoding method, then the
// description, padded with spaces.
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kMethodAt = kMagicAt + kMagicSize;             // 5
inline constexpr std::size_t kDescriptionAt = kMethodAt + 1;                 // 6
inline constexpr std::size_t kSharedHeaderEnd = kDescriptionAt + kDescriptionSize;  // 56

// Version 3.0: after the description one byte each for the image type, the validation flag and
// the undo flag, then one unused byte; the validation block, where there is one, follows.
inline constexpr char kMagic3[] = "PPF30";
inline constexpr std::uint8_t kMethod3 = 0x02;
inline constexpr std::size_t kImageTypeAt = kSharedHeaderEnd;       // 56
inline constexpr std::size_t kValidationFlagAt = kImageTypeAt + 1;  // 57
inline constexpr std::size_t kUndoFlagAt = kValidationFlagAt + 1;   // 58
inline constexpr std::size_t kUnusedAt = kUndoFlagAt + 1;           // 59
inline constexpr std::size_t kHeader3Size = kUnusedAt + 1;          // 60
inline constexpr std::uint64_t kValidationOffsetBin = 0x9320;
inline constexpr std::uint64_t kValidationOffsetGi = 0x80A0;

// Version 2.0: after the description the original's 4-byte size, then the validation block
// taken at kValidationOffsetBin.
inline constexpr char kMagic2[] = "PPF20";
inline constexpr std::uint8_t kMethod2 = 0x01;
inline constexpr std::size_t kOriginalSize2At = kSharedHeaderEnd;      // 56
inline constexpr std::size_t kOriginalSize2Size = 4;
inline constexpr std::size_t kValidation2At = kOriginalSize2At + kOriginalSize2Size;  // 60
inline constexpr std::size_t kHeader2Size = kValidation2At + kValidationSize;

// Version 1.0: the shared start only.
inline constexpr char kMagic1[] = "PPF10";
inline constexpr std::uint8_t kMethod1 = 0x00;
inline constexpr std::size_t kHeader1Size = kSharedHeaderEnd;  // 56

// The optional file description at the end of 2.0 and 3.0 patches.
inline constexpr char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";  // 18 bytes
inline constexpr char kDizEnd[] = "@END_FILE_ID.DIZ";      // 16 bytes
inline constexpr std::size_t kDizBeginSize = 18;
inline constexpr std::size_t kDizEndSize = 16;
inline constexpr std::size_t kMaxDizSize = 3072;

inline constexpr std::uint64_t ValidationOffset(ImageType type) {
  return type == ImageType::kGi ? kValidationOffsetGi : kValidationOffsetBin;
}

inline std::uint64_t LoadLe(const unsigned char* p, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A record's position, millions of times over a dense patch: with n known at the call, one
  // load where the machine is little-endian, as the format is (the compiler makes a loop of the
  // bytes' shifts even then).
  if (n == 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (n == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
#endif
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

inline void StoreLe(unsigned char* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace ppf
