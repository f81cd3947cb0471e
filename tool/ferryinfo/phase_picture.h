#pragma once
// The picture of a phase map: a title line (the file's name and the
// window), the map with each valid sample coloured by where it lies between
// the window's minimum and maximum and each invalid one in a colour of its
// own, the window's first row at the top, a colour bar with its scale
// beside it, and a legend that names the invalid colour and the picture's
// scale. A window too large for the picture's size limit is drawn scaled
// down by a whole factor.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/hooks.h"
#include "datafile/matrix.h"
#include "tool/ferryinfo/options.h"
#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb &) const = default;
};

// Samples without valid phase; the legend calls it "black".
inline constexpr Rgb kInvalidColour{0, 0, 0};
// Around the map, and the ink of the words.
inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kInk{0, 0, 0};

// The colour scale from the minimum (position 0) to the maximum (1): dark
// violet, blue, teal, green and yellow, which stays readable in grey and
// to most colour-blind eyes, and never comes near the invalid colour.
Rgb scale_colour(double position);

// The colour of one sample in a window whose valid samples span
// minimum..maximum. A window of one value takes the middle of the scale.
Rgb sample_colour(int32_t sample, int32_t minimum, int32_t maximum);

// How samples become pixels: each sample zoom x zoom pixels, or (when the
// window is larger than the limit) each block of step x step samples one
// pixel. One of the two is always 1.
struct MapScale {
  int zoom = 1;
  int step = 1;
};

// The scale that fits a width x height window into max_size pixels on its
// longer side (0: no limit), with the zoom asked for as far as it fits.
MapScale map_scale(int width, int height, int zoom, int max_size);

struct Picture {
  uint32_t width = 0, height = 0;
  HookBuffer<uint8_t> rgb; // rows top to bottom, 3 bytes a pixel
  // Where the map lies in the picture, and its size in pixels.
  uint32_t map_x = 0, map_y = 0, map_width = 0, map_height = 0;
  Rgb pixel(uint32_t x, uint32_t y) const;
};

struct PictureOptions {
  int zoom = 1;
  int max_size = kDefaultMaxSize;
  std::string title;
};

// The most pixels a map may have (about 800 MB of picture): a larger one,
// asked for with --max-size 0 and a zoom, is refused rather than left to
// exhaust the machine's memory.
inline constexpr uint64_t kMaxMapPixels = uint64_t(1) << 28;

// The map alone: a block of samples becomes the invalid colour when at
// least half of it is invalid, else the colour of its valid samples' mean,
// so an invalid region stays visible at any scale and a few scattered
// invalid samples do not darken the whole picture. ERR_NO_DATA when the
// matrix holds no samples; ERR_DATASET_DIM_TOO_LARGE for a map of more
// than kMaxMapPixels; ERR_NO_MEM.
u_err_t draw_map(const phase_matrix &phase, const PhaseStatistics &stats, MapScale scale,
                 Picture &picture);

// The whole picture: title, map, colour bar and legend; stats are the
// phase statistics of the matrix.
u_err_t draw_picture(const phase_matrix &phase, const PhaseStatistics &stats,
                     const PictureOptions &options, Picture &picture);

// The picture as one PNG image on the stream. ERR_CANT_WRITE_FILE when it
// does not reach the stream whole.
u_err_t write_png(FILE *stream, const Picture &picture);

} // namespace ferry::info
