// The program icon as the desktop gets it: every size of the icon theme a PNG that Qt reads,
// transparent around the page; the Linux window's icon that same image at 32 x 32, and the
// Windows program's .ico the same pixels under its mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPixmap>

#include "program_icon.h"

namespace {

constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage ThemeIcon(int size) {
  const std::string path = std::string(DROVANE_ICON_DIR) + "/" + std::to_string(size) +
                           "/org.drovane.Drovane.png";
  QImage image;
  EXPECT_TRUE(image.load(QString::fromStdString(path), "PNG")) << path;
  return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(ProgramIcon, EveryThemeSizeIsAReadableImageOfTheMotif) {
  for (int size : kThemeSizes) {
    SCOPED_TRACE(size);
    const QImage icon = ThemeIcon(size);
    ASSERT_EQ(icon.width(), size);
    ASSERT_EQ(icon.height(), size);
    // Left of the page and below the arrow there is nothing; inside the page it is opaque and
    // light, and the arrow's shaft is green.
    const auto at = [&](double x, double y) {
      return icon.pixelColor(static_cast<int>(x * size / 32), static_cast<int>(y * size / 32));
    };
    EXPECT_EQ(at(0.5, 0.5).alpha(), 0);
    EXPECT_EQ(at(30.5, 30.5).alpha(), 0);
    const QColor page = at(8.5, 5.5);
    EXPECT_EQ(page.alpha(), 255);
    EXPECT_GT(page.lightness(), 200);
    const QColor arrow = at(16.5, 20.5);
    EXPECT_EQ(arrow.alpha(), 255);
    EXPECT_GT(arrow.green(), arrow.red() + 40);
    EXPECT_GT(arrow.green(), arrow.blue() + 40);
  }
}

void ExpectSamePixels(const QImage& a, const QImage& b) {
  ASSERT_EQ(a.size(), b.size());
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor pa = a.pixelColor(x, y), pb = b.pixelColor(x, y);
      ASSERT_EQ(pa.alpha(), pb.alpha()) << x << "," << y;
      if (pa.alpha() != 0) {
        ASSERT_EQ(pa.rgb(), pb.rgb()) << x << "," << y;
      }
    }
  }
}

TEST(ProgramIcon, TheWindowShowsThe32PixelImageWithItsTransparency) {
  const QImage window_icon =
      drovane::ProgramIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(window_icon.isNull());
  EXPECT_EQ(window_icon.pixelColor(0, 0).alpha(), 0);
  ExpectSamePixels(window_icon, ThemeIcon(32));
}

// The .ico, read by hand: one 32 x 32 image of 24-bit rows, bottom up, then its 1-bit mask.
QImage ReadIco(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> ico{std::istreambuf_iterator<char>(in), {}};
  constexpr std::size_t kPixels = 6 + 16 + 40, kMask = kPixels + 32 * 32 * 3;
  QImage image(32, 32, QImage::Format_ARGB32);
  if (ico.size() != kMask + 32 * 4) return QImage();
  for (int y = 0; y < 32; ++y) {
    const std::size_t row = static_cast<std::size_t>(31 - y);
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* bgr = &ico[kPixels + row * 96 + x * 3];
      const bool clear = (ico[kMask + row * 4 + x / 8] & (0x80 >> (x % 8))) != 0;
      image.setPixelColor(x, y, QColor(bgr[2], bgr[1], bgr[0], clear ? 0 : 255));
    }
  }
  return image;
}

TEST(ProgramIcon, TheWindowsIconIsTheSameImage) {
  const QImage ico = ReadIco(DROVANE_ICO_FILE);
  ASSERT_FALSE(ico.isNull());
  ExpectSamePixels(ico, ThemeIcon(32));
}

}  // namespace
