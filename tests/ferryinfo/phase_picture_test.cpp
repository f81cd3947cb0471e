// The phase map picture: colours of valid and invalid samples, the map's
// zoom and scaling down, the colour bar, title and legend around it, its
// PNG image decoded again by the system, and its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image.h"
#include "support/test_support.h"
#include "tool/ferryinfo/phase_picture.h"

using ferry::info::draw_map;
using ferry::info::draw_picture;
using ferry::info::kInvalidColour;
using ferry::info::map_scale;
using ferry::info::phase_statistics;
using ferry::info::Picture;
using ferry::info::Rgb;
using ferry::info::sample_colour;
using ferry::info::scale_colour;
using ferry::info::write_png;
using ferry::test::expect_no_leak_under_oom;
using ferry::test::TempDir;

namespace {

int brightness(Rgb c) {
  return 299 * c.red + 587 * c.green + 114 * c.blue;
}

TEST(PhaseColours, InvalidSamplesHaveTheirOwnColour) {
  for (int32_t invalid : {PHASE_INVALID, PHASE_INVALID + 3, INT32_MAX})
    EXPECT_EQ(sample_colour(invalid, -100, 100), kInvalidColour) << invalid;
  // No position of the scale takes the invalid colour, and the scale
  // grows brighter from the minimum to the maximum, so it reads in grey.
  int previous = -1;
  for (int i = 0; i <= 100; ++i) {
    const Rgb c = scale_colour(i / 100.0);
    EXPECT_NE(c, kInvalidColour) << i;
    EXPECT_GE(brightness(c), previous) << i;
    previous = brightness(c);
  }
}

TEST(PhaseColours, TheScaleSpansTheValidSamples) {
  EXPECT_EQ(sample_colour(-100, -100, 100), scale_colour(0));
  EXPECT_EQ(sample_colour(100, -100, 100), scale_colour(1));
  EXPECT_EQ(sample_colour(0, -100, 100), scale_colour(0.5));
  EXPECT_EQ(sample_colour(INT32_MIN, INT32_MIN, PHASE_INVALID - 1), scale_colour(0));
  EXPECT_EQ(sample_colour(PHASE_INVALID - 1, INT32_MIN, PHASE_INVALID - 1), scale_colour(1));
  EXPECT_EQ(sample_colour(7, 7, 7), scale_colour(0.5)); // a flat window
  EXPECT_EQ(scale_colour(-1), scale_colour(0));
  EXPECT_EQ(scale_colour(2), scale_colour(1));
}

// Rows of 3 samples: the first row at the top, each sample zoom x zoom.
TEST(PhaseMap, RowsRunDownTheSamplesZoomedIntoSquares) {
  int32_t samples[6] = {10, 20, 30, PHASE_INVALID, 0, -10};
  phase_matrix m{6, 5, 7, 3, 2, samples};
  for (int zoom : {1, 3}) {
    Picture p;
    ASSERT_EQ(draw_map(m, phase_statistics(m), {zoom, 1}, p), 0);
    ASSERT_EQ(p.width, 3u * zoom);
    ASSERT_EQ(p.height, 2u * zoom);
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x)
        EXPECT_EQ(p.pixel(x, y), sample_colour(samples[(y / zoom) * 3 + x / zoom], -10, 30))
            << zoom << ": " << x << ", " << y;
  }
}

// Blocks of 2 x 2 samples: the colour of the valid samples' mean, or the
// invalid colour when half of the block or more is invalid; the blocks at
// the right and bottom edges hold what is left.
TEST(PhaseMap, LargeWindowsAreScaledDownByBlocks) {
  const int32_t X = PHASE_INVALID;
  int32_t samples[15] = {0,  10, X, X,   40, //
                         20, 30, X, 100, 40, //
                         X,  X,  0, X,   60};
  phase_matrix m{15, 0, 0, 5, 3, samples};
  const auto stats = phase_statistics(m);
  Picture p;
  ASSERT_EQ(draw_map(m, stats, {1, 2}, p), 0);
  ASSERT_EQ(p.width, 3u);
  ASSERT_EQ(p.height, 2u);
  const Rgb expected[6] = {sample_colour(15, 0, 100),
                           kInvalidColour,
                           sample_colour(40, 0, 100),
                           kInvalidColour,
                           kInvalidColour,
                           sample_colour(60, 0, 100)};
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(p.pixel(i % 3, i / 3), expected[i]) << i;
}

TEST(PhaseMap, TheScaleFitsTheLongerSideIntoTheLimit) {
  const struct {
    int width, height, zoom, max_size;
    ferry::info::MapScale scale;
  } cases[] = {
      {32, 24, 8, 1024, {8, 1}},     {32, 24, 8, 100, {3, 1}},     {32, 24, 1, 0, {1, 1}},
      {8192, 8192, 1, 1024, {1, 8}}, {8192, 100, 4, 1000, {1, 9}}, {1000, 1500, 16, 0, {16, 1}},
      {1024, 10, 1, 1024, {1, 1}},
  };
  for (const auto &c : cases) {
    const auto s = map_scale(c.width, c.height, c.zoom, c.max_size);
    EXPECT_EQ(s.zoom, c.scale.zoom) << c.width << " " << c.max_size;
    EXPECT_EQ(s.step, c.scale.step) << c.width << " " << c.max_size;
  }
}

TEST(PhaseMap, NothingToDrawOrABadScaleIsRefused) {
  Picture p;
  phase_matrix none{};
  EXPECT_EQ(draw_map(none, {}, {1, 1}, p), ERR_NO_DATA);
  int32_t one = 5;
  phase_matrix m{1, 0, 0, 1, 1, &one};
  EXPECT_EQ(draw_map(m, {}, {0, 1}, p), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(draw_map(m, {}, {1, 0}, p), ERR_PARAM_OUT_OF_RANGE);
  // Refused before a sample is read: the buffer need not be as large.
  phase_matrix huge{1, 0, 0, 20000, 14000, &one};
  EXPECT_EQ(draw_map(huge, {}, {1, 1}, p), ERR_DATASET_DIM_TOO_LARGE);
  phase_matrix zoomed{1, 0, 0, 5000, 5000, &one};
  EXPECT_EQ(draw_map(zoomed, {}, {4, 1}, p), ERR_DATASET_DIM_TOO_LARGE);
}

// The whole picture: the map where the picture says, the colour bar from
// the maximum at its top to the minimum at its bottom beside it, a title
// and a legend in ink on the background.
TEST(PhasePicture, TheMapHasItsColourBarTitleAndLegend) {
  std::vector<int32_t> samples(40 * 30);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = i % 13 == 0 ? PHASE_INVALID : int32_t(i);
  phase_matrix m{uint32_t(samples.size()), 0, 0, 40, 30, samples.data()};
  Picture p;
  ASSERT_EQ(draw_picture(m, phase_statistics(m), {2, 1024, "map.dat"}, p), 0);
  EXPECT_EQ(p.map_width, 80u);
  EXPECT_EQ(p.map_height, 60u);
  const auto s = phase_statistics(m);
  for (size_t i : {size_t(1), size_t(13), samples.size() - 1})
    EXPECT_EQ(p.pixel(p.map_x + uint32_t(i % 40) * 2, p.map_y + uint32_t(i / 40) * 2),
              sample_colour(samples[i], s.minimum, s.maximum))
        << i;
  // The bar lies right of the map, as tall as the map, top to bottom.
  std::vector<Rgb> column;
  for (uint32_t y = 0; y < p.height; ++y)
    column.push_back(p.pixel(p.map_x + p.map_width + 12, y));
  EXPECT_NE(std::find(column.begin(), column.end(), scale_colour(1)), column.end());
  EXPECT_EQ(column[p.map_y], scale_colour(1));
  EXPECT_EQ(column[p.map_y + p.map_height - 1], scale_colour(0));
  auto ink_in_rows = [&](uint32_t from, uint32_t to) {
    for (uint32_t y = from; y < to; ++y)
      for (uint32_t x = 0; x < p.width; ++x)
        if (p.pixel(x, y) == ferry::info::kInk)
          return true;
    return false;
  };
  EXPECT_TRUE(ink_in_rows(0, p.map_y));                       // the title
  EXPECT_TRUE(ink_in_rows(p.map_y + p.map_height, p.height)); // the legend
  EXPECT_EQ(p.pixel(0, 0), ferry::info::kBackground);
}

// What the system's decoder finds in the file is the picture drawn, pixel
// for pixel, whatever the platform's encoder.
TEST(PhasePng, TheStreamDecodesToThePictureDrawn) {
  std::vector<int32_t> samples(37 * 5);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = i % 11 == 0 ? PHASE_INVALID : int32_t(i * i) - 5000;
  phase_matrix m{uint32_t(samples.size()), -3, 2, 37, 5, samples.data()};
  TempDir dir;
  const std::string path = dir.file("map.png");
  Picture drawn;
  ASSERT_EQ(draw_picture(m, phase_statistics(m), {2, 1024, "t"}, drawn), 0);
  FILE *f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(write_png(f, drawn), 0);
  std::rewind(f);
  std::vector<uint8_t> rgb(size_t(drawn.width) * drawn.height * 3);
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(plat_png_read_rgb(f, rgb.data(), rgb.size(), &width, &height));
  std::fclose(f);
  EXPECT_EQ(width, drawn.width);
  EXPECT_EQ(height, drawn.height);
  EXPECT_EQ(rgb, std::vector<uint8_t>(drawn.rgb.get(), drawn.rgb.get() + rgb.size()));
}

TEST(PhasePng, FailuresHaveTheirCodes) {
  phase_matrix none{};
  Picture p;
  EXPECT_EQ(draw_picture(none, {}, {}, p), ERR_NO_DATA);
  int32_t one = 5;
  phase_matrix m{1, 0, 0, 1, 1, &one};
  ASSERT_EQ(draw_picture(m, phase_statistics(m), {}, p), 0);
  if (plat_dir_separator == '/' && std::filesystem::exists("/dev/full")) {
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(write_png(full, p), ERR_CANT_WRITE_FILE);
    std::fclose(full);
  }
  long n = expect_no_leak_under_oom(
      [&] {
        Picture q;
        return draw_picture(m, phase_statistics(m), {4, 1024, "title"}, q);
      },
      [] {});
  EXPECT_GE(n, 1);
}

TEST(PhasePng, WhatIsNoPngIsNotDecoded) {
  TempDir dir;
  const std::string path = dir.file("not.png");
  ferry::test::write_text(path, "\x89PNG but nothing after it");
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t rgb[3];
  uint32_t width = 1, height = 1;
  EXPECT_FALSE(plat_png_read_rgb(f, rgb, sizeof rgb, &width, &height));
  std::fclose(f);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
}

} // namespace
