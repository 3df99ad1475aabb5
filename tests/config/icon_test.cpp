// The built-in window icon is handed to the windowing layer as raw RGBA, so
// its size, byte order and alpha layout are checked directly on the bytes.

#include "config/default_window_icon.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace sorrelkit {
namespace {

constexpr int N = static_cast<int>(DEFAULT_WINDOW_ICON_SIZE);

std::size_t offset(int row, int col) {
  // Row-major, 4 bytes per pixel. For example, row 1, column 2 gives (32 + 2) × 4 = 136.
  return (static_cast<std::size_t>(row) * N + static_cast<std::size_t>(col)) * 4;
}

std::uint8_t alpha(int row, int col) {
  // The fourth byte of each RGBA pixel.
  return DEFAULT_WINDOW_ICON_BYTES[offset(row, col) + 3];
}

TEST(DefaultWindowIcon, IsThirtyTwoSquareRgba) {
  EXPECT_EQ(DEFAULT_WINDOW_ICON_SIZE, 32u);
  // 32 × 32 × 4 = 4096 bytes.
  EXPECT_EQ(DEFAULT_WINDOW_ICON_BYTES.size(),
            std::size_t{DEFAULT_WINDOW_ICON_SIZE} * DEFAULT_WINDOW_ICON_SIZE * 4);
}

TEST(DefaultWindowIcon, AlphaHistogram) {
  int opaque = 0, partial = 0, clear = 0;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const auto a = alpha(r, c);
      if (a == 255) ++opaque;
      else if (a == 0) ++clear;
      else ++partial;
    }
  // The three counts must add up to 32 × 32 = 1024 pixels: 628 + 286 + 110.
  EXPECT_EQ(opaque, 628);
  EXPECT_EQ(partial, 286);
  EXPECT_EQ(clear, 110);
}

TEST(DefaultWindowIcon, TransparentPixelsAreAllZero) {
  // Straight alpha: colour left under a zero alpha would bleed into scaled
  // or premultiplied copies.
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      if (alpha(r, c) != 0) continue;
      const auto o = offset(r, c);
      EXPECT_EQ(DEFAULT_WINDOW_ICON_BYTES[o], 0) << "row " << r << " col " << c;
      EXPECT_EQ(DEFAULT_WINDOW_ICON_BYTES[o + 1], 0) << "row " << r << " col " << c;
      EXPECT_EQ(DEFAULT_WINDOW_ICON_BYTES[o + 2], 0) << "row " << r << " col " << c;
    }
}

TEST(DefaultWindowIcon, TopRowAndRightColumnAreClear) {
  for (int i = 0; i < N; ++i) {
    // Row 0 and column 31 must be fully transparent along their whole length.
    EXPECT_EQ(alpha(0, i), 0) << "top row, col " << i;
    EXPECT_EQ(alpha(i, N - 1), 0) << "right column, row " << i;
  }
}

TEST(DefaultWindowIcon, OpaquePixelsStayInsideTheSquare) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c)
      if (alpha(r, c) == 255) {
        // Opaque pixels are allowed only in rows and columns 3 to 28, a 26-pixel square.
        EXPECT_TRUE(r >= 3 && r <= 28 && c >= 3 && c <= 28)
            << "opaque outside the square at row " << r << " col " << c;
      }
}

// The alpha range is inclusive; equal bounds demand one exact value.
struct Probe {
  const char* what;
  int row;
  int col;
  int min_alpha;
  int max_alpha;
};

// One probe per edge and corner, so a shifted or mis-sized square names
// the side that is off.
constexpr Probe kProbes[] = {
    {"centre", 16, 16, 255, 255},
    {"square edge, top", 3, 16, 255, 255},
    {"square edge, left", 16, 3, 255, 255},
    {"corner, top left", 3, 3, 1, 254},
    {"corner, top right", 3, 28, 1, 254},
    {"corner, bottom left", 28, 3, 1, 254},
    {"corner, bottom right", 28, 28, 1, 254},
    {"rim, top", 2, 16, 122, 147},
    {"rim, bottom", 29, 16, 122, 147},
    {"rim, left", 16, 2, 122, 147},
    {"rim, right", 16, 29, 122, 147},
    {"rim, top, start of straight edge", 2, 8, 122, 147},
    {"rim, right, end of straight edge", 23, 29, 122, 147},
    {"shadow below the bottom rim", 30, 16, 1, 49},
    {"top left canvas corner", 0, 0, 0, 0},
    {"bottom right canvas corner", 31, 31, 0, 0},
};

TEST(DefaultWindowIcon, AlphaAtKnownPixels) {
  for (const auto& p : kProbes) {
    const int a = alpha(p.row, p.col);
    // With min and max both 255, the pixel must be fully opaque; corner probes (1 to 254) must be
    // partly transparent, which shows the corners are rounded.
    EXPECT_GE(a, p.min_alpha) << p.what << " (row " << p.row << ", col " << p.col << ")";
    EXPECT_LE(a, p.max_alpha) << p.what << " (row " << p.row << ", col " << p.col << ")";
  }
}

TEST(DefaultWindowIcon, FrameBeyondTheRimIsOnlyFaintShadow) {
  // Everything outside rows/columns 2..29 is shadow, never a hard edge.
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c)
      if (r < 2 || r > 29 || c < 2 || c > 29) {
        // Below 50, matching the shadow probe's upper bound of 49.
        EXPECT_LT(alpha(r, c), 50) << "row " << r << " col " << c;
      }
}

TEST(DefaultWindowIcon, ShadowFallsBelowTheSquare) {
  int above = 0, below = 0;
  for (int c = 0; c < N; ++c) {
    // Counts the non-transparent pixels in the three top rows (0 to 2) and the three bottom rows
    // (29 to 31).
    for (int r = 0; r <= 2; ++r) above += alpha(r, c) != 0;
    for (int r = 29; r <= 31; ++r) below += alpha(r, c) != 0;
  }
  // Strictly more below, so a shadow centred on the square fails.
  EXPECT_GT(below, above);
}

}  // namespace
}  // namespace sorrelkit
