// Draws the program icon. As a .ico file, for the programs' windows: one 32 x 32 image in 24-bit
// colour with a transparency mask. As a PNG of any size, for desktop icon themes: the same
// drawing sampled finely, with smooth edges. Runs on the build machine; the motif is a page with
// its corner folded over and a green arrow leaving it, the patch that turns one file into another.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0;
  bool opaque = false;
};

using Canvas = std::array<std::array<Pixel, kSize>, kSize>;  // [y][x], y = 0 at the top

// The drawing is made in the units of the 32 x 32 image, at pixel centres: the pixel in column 3
// has its centre at x = 3. Every boundary lies half a unit beyond the last pixel it takes in, so
// sampling at the centres gives the 32 x 32 image pixel for pixel, and finer sampling gives the
// same shapes at any size.
constexpr double kHalf = 0.5;

bool Between(double v, double low, double high) { return v >= low - kHalf && v <= high + kHalf; }
bool Near(double v, double at) { return std::fabs(v - at) < kHalf; }

// The page: x 3..22, y 1..30, its top-right corner folded over along a diagonal.
constexpr int kPageLeft = 3, kPageRight = 22, kPageTop = 1, kPageBottom = 30, kFold = 7;

bool InPage(double x, double y) {
  if (!Between(x, kPageLeft, kPageRight) || !Between(y, kPageTop, kPageBottom)) return false;
  return (kPageRight - x) + (y - kPageTop) >= kFold - kHalf;  // cut corner
}

bool OnEdge(bool (*inside)(double, double), double x, double y) {
  return !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
}

// The arrow: a shaft from x 11 to 21 (rows 17..23) and a head from x 21 to 31, pointing right.
bool InArrow(double x, double y) {
  constexpr int kMid = 20;
  if (Between(x, 11, 21) && Between(y, kMid - 3, kMid + 3)) return true;
  if (Between(x, 21, 31)) {
    const double half = 31 - x;  // 10 at the base of the head, 0 at its tip
    return Between(y, kMid - half, kMid + half);
  }
  return false;
}

// The colour at one point of the drawing: the arrow over the lines of text over the folded
// corner over the page.
Pixel Sample(double x, double y) {
  auto colour = [](double r, double g, double b) {
    return Pixel{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b), true};
  };
  if (InArrow(x, y)) {
    if (OnEdge(InArrow, x, y)) return colour(16, 92, 40);
    // Lighter towards the top: a little depth.
    const double shade = 60 + (y - 10) * 4;
    return colour(40 + shade / 4, 200 - shade / 2, 70);
  }
  // Lines of text, the lower ones cut short where the arrow sits.
  for (int row = 0; row < 8; ++row) {
    const int line = 10 + row * 2;
    if (line > 27) break;
    const int right = (row == 0) ? kPageRight - 8 : kPageRight - 3;
    if (Near(y, line) && Between(x, kPageLeft + 3, right)) return colour(150, 160, 176);
  }
  if (!InPage(x, y)) return Pixel{};
  // The folded corner: the flap lies on the page, below the cut, as a grey triangle.
  if (Between(y, kPageTop, kPageTop + kFold) && Between(x, kPageRight - kFold, kPageRight)) {
    const bool rim = Near(x, kPageRight - kFold) || Near(y, kPageTop + kFold) ||
                     Near((kPageRight - x) + (y - kPageTop), kFold);
    return rim ? colour(70, 80, 96) : colour(196, 202, 212);
  }
  return OnEdge(InPage, x, y) ? colour(70, 80, 96) : colour(250, 250, 246);
}

Canvas Paint32() {
  Canvas c{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) c[y][x] = Sample(x, y);
  }
  return c;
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

// The drawing at `size` x `size` pixels as 8-bit RGBA rows, each pixel the mean of a grid of
// samples across it.
std::vector<std::uint8_t> PaintRgba(int size) {
  const int grid = size == kSize ? 1 : 8;
  const double unit = static_cast<double>(kSize) / size;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int opaque = 0;
      for (int j = 0; j < grid; ++j) {
        for (int i = 0; i < grid; ++i) {
          const Pixel p = Sample((px + (i + 0.5) / grid) * unit - kHalf,
                                 (py + (j + 0.5) / grid) * unit - kHalf);
          if (!p.opaque) continue;
          r += p.r;
          g += p.g;
          b += p.b;
          ++opaque;
        }
      }
      const auto mean = [&](double sum) {
        return static_cast<std::uint8_t>(opaque ? std::lround(sum / opaque) : 0);
      };
      rgba.push_back(mean(r));
      rgba.push_back(mean(g));
      rgba.push_back(mean(b));
      rgba.push_back(static_cast<std::uint8_t>(std::lround(255.0 * opaque / (grid * grid))));
    }
  }
  return rgba;
}

void Be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  Be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Be32(out, Crc32(out.data() + start, out.size() - start));
}

// A PNG of the RGBA rows. The image data is a zlib stream of stored (uncompressed) blocks: the
// icons are small, and no compression library is needed on the build machine.
std::vector<std::uint8_t> EncodePng(int size, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;  // each row behind filter type 0
  const std::size_t row = static_cast<std::size_t>(size) * 4;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * row, rgba.begin() + (y + 1) * row);
  }
  std::vector<std::uint8_t> z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (n == 0) break;
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  Be32(z, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Be32(header, static_cast<std::uint32_t>(size));
  Be32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

bool WriteAll(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // make_icon OUTPUT.ico         the 32 x 32 window icon
  // make_icon OUTPUT.png SIZE    the icon at SIZE x SIZE pixels (1 to 1024)
  if (argc == 2) return WriteAll(argv[1], Encode(Paint32())) ? 0 : 1;
  if (argc == 3) {
    const int size = std::atoi(argv[2]);
    if (size >= 1 && size <= 1024) return WriteAll(argv[1], EncodePng(size, PaintRgba(size))) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: make_icon OUTPUT.ico | make_icon OUTPUT.png SIZE\n");
  return 1;
}
