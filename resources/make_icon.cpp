// Draws the program icon and writes it as a .ico file: one 32 x 32 image in 24-bit colour with
// a transparency mask. Runs on the build machine; the motif is a page with its corner folded
// over and a green arrow leaving it, the patch that turns one file into another.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0;
  bool opaque = false;
};

using Canvas = std::array<std::array<Pixel, kSize>, kSize>;  // [y][x], y = 0 at the top

void Put(Canvas& c, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
  c[y][x] = Pixel{r, g, b, true};
}

// The page: x 3..22, y 1..30, its top-right corner folded over along a diagonal.
constexpr int kPageLeft = 3, kPageRight = 22, kPageTop = 1, kPageBottom = 30, kFold = 7;

bool InPage(int x, int y) {
  if (x < kPageLeft || x > kPageRight || y < kPageTop || y > kPageBottom) return false;
  return (kPageRight - x) + (y - kPageTop) >= kFold;  // cut corner
}

void DrawPage(Canvas& c) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (!InPage(x, y)) continue;
      const bool edge = !InPage(x - 1, y) || !InPage(x + 1, y) || !InPage(x, y - 1) ||
                        !InPage(x, y + 1);
      if (edge) {
        Put(c, x, y, 70, 80, 96);
      } else {
        Put(c, x, y, 250, 250, 246);
      }
    }
  }
  // The folded corner: the flap lies on the page, below the cut, as a grey triangle.
  for (int y = kPageTop; y <= kPageTop + kFold; ++y) {
    for (int x = kPageRight - kFold; x <= kPageRight; ++x) {
      if (!InPage(x, y)) continue;
      const bool rim = x == kPageRight - kFold || y == kPageTop + kFold ||
                       (kPageRight - x) + (y - kPageTop) == kFold;
      if (rim) {
        Put(c, x, y, 70, 80, 96);
      } else {
        Put(c, x, y, 196, 202, 212);
      }
    }
  }
  // Lines of text, the lower ones cut short where the arrow sits.
  for (int row = 0; row < 8; ++row) {
    const int y = 10 + row * 2;
    if (y > 27) break;
    const int right = (row == 0) ? kPageRight - 8 : kPageRight - 3;
    for (int x = kPageLeft + 3; x <= right; ++x) Put(c, x, y, 150, 160, 176);
  }
}

// The arrow: a shaft from x 12 to 21 (rows 17..23) and a head from x 21 to 31, pointing right.
bool InArrow(int x, int y) {
  constexpr int kMid = 20;
  if (x >= 11 && x <= 21 && y >= kMid - 3 && y <= kMid + 3) return true;
  if (x >= 21 && x <= 31) {
    const int half = 31 - x;  // 10 at the base of the head, 0 at its tip
    return y >= kMid - half && y <= kMid + half;
  }
  return false;
}

void DrawArrow(Canvas& c) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (!InArrow(x, y)) continue;
      const bool edge = !InArrow(x - 1, y) || !InArrow(x + 1, y) || !InArrow(x, y - 1) ||
                        !InArrow(x, y + 1);
      if (edge) {
        Put(c, x, y, 16, 92, 40);
      } else {
        // Lighter towards the top: a little depth.
        const int shade = 60 + (y - 10) * 4;
        Put(c, x, y, static_cast<std::uint8_t>(40 + shade / 4),
            static_cast<std::uint8_t>(200 - shade / 2), static_cast<std::uint8_t>(70));
      }
    }
  }
}

void Le16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Le32(std::vector<std::uint8_t>& out, unsigned long v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> Encode(const Canvas& c) {
  constexpr unsigned kXorBytes = kSize * kSize * 3;   // rows of 96 bytes, already 4-aligned
  constexpr unsigned kAndBytes = kSize * (kSize / 8);  // rows of 4 bytes
  constexpr unsigned kImageBytes = 40 + kXorBytes + kAndBytes;
  std::vector<std::uint8_t> out;
  // Icon directory and its one entry.
  Le16(out, 0);
  Le16(out, 1);
  Le16(out, 1);
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(0);  // colour count: none, true colour
  out.push_back(0);
  Le16(out, 1);   // planes
  Le16(out, 24);  // bits per pixel
  Le32(out, kImageBytes);
  Le32(out, 6 + 16);
  // The image: a bitmap header whose height counts the colour rows and the mask rows.
  Le32(out, 40);
  Le32(out, kSize);
  Le32(out, kSize * 2);
  Le16(out, 1);
  Le16(out, 24);
  Le32(out, 0);  // BI_RGB
  Le32(out, kXorBytes + kAndBytes);
  Le32(out, 0);
  Le32(out, 0);
  Le32(out, 0);
  Le32(out, 0);
  for (int y = kSize - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < kSize; ++x) {
      const Pixel& p = c[y][x];
      out.push_back(p.opaque ? p.b : 0);
      out.push_back(p.opaque ? p.g : 0);
      out.push_back(p.opaque ? p.r : 0);
    }
  }
  for (int y = kSize - 1; y >= 0; --y) {
    for (int byte = 0; byte < kSize / 8; ++byte) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (!c[y][byte * 8 + bit].opaque) bits |= static_cast<std::uint8_t>(0x80 >> bit);
      }
      out.push_back(bits);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
    return 1;
  }
  Canvas canvas{};
  DrawPage(canvas);
  DrawArrow(canvas);
  const std::vector<std::uint8_t> bytes = Encode(canvas);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
