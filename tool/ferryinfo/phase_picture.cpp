/*
 * Turns a phase matrix into an RGB picture. draw_picture first chooses a MapScale with map_scale.
 * draw_map then draws the bare map into a separate Picture, either by repeating each sample zoom
 * times (draw_zoomed) or by averaging step x step blocks (draw_reduced). From the map's size,
 * draw_picture computes a Layout, allocates the canvas, and draws the background, the title, the
 * copied map, the colour bar with its labels and the legend. Each sample's colour comes from
 * sample_colour, which places it between the minimum and maximum and mixes the neighbouring stops
 * of kScale in scale_colour. write_png passes the finished rows to the platform's PNG writer.
 */
#include "tool/ferryinfo/phase_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image.h"
#include "tool/ferryinfo/bitmap_font.h"

namespace ferry::info {

namespace {

// Evenly spaced stops of the scale; colours between them are mixed.
constexpr Rgb kScale[] = {
    {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37},
};
// Five stops give four segments.
constexpr int kSegments = static_cast<int>(std::size(kScale)) - 1;

uint8_t mix(uint8_t a, uint8_t b, double t) {
  // b - a is computed in int, so a falling channel works. Example: a 68, b 59, t 0.5 gives 63.5,
  // which rounds to 64.
  return static_cast<uint8_t>(std::lround(a + (b - a) * t));
}

void put_pixel(uint8_t *at, Rgb c) {
  at[0] = c.red;
  at[1] = c.green;
  at[2] = c.blue;
}

size_t row_bytes(const Picture &p) {
  // Three bytes a pixel, rows packed with no padding.
  return size_t(p.width) * 3;
}

u_err_t allocate(Picture &p, uint32_t width, uint32_t height) {
  p.width = width;
  p.height = height;
  // width and height are set even if the allocation fails.
  p.rgb = HookBuffer<uint8_t>(row_bytes(p) * height);
  return p.rgb ? ERR_NONE : ERR_NO_MEM;
}

void fill(Picture &p, uint32_t x, uint32_t y, uint32_t width, uint32_t height, Rgb c) {
  // Clipped to the picture's edges, so text or a tick that runs past the edge is cut off instead
  // of written outside the buffer.
  for (uint32_t r = y; r < std::min(y + height, p.height); ++r)
    for (uint32_t k = x; k < std::min(x + width, p.width); ++k)
      put_pixel(p.rgb.get() + r * row_bytes(p) + size_t(k) * 3, c);
}

// Each dot of the font as a square of scale x scale pixels.
void draw_text(Picture &p, uint32_t x, uint32_t y, const std::string &text, int scale) {
  // Each character advances by kCellWidth font dots, which leaves a gap after its kGlyphWidth
  // columns.
  for (size_t i = 0; i < text.size(); ++i)
    for (int column = 0; column < kGlyphWidth; ++column)
      for (int row = 0; row < kGlyphHeight; ++row)
        if (glyph_dot(text[i], column, row))
          fill(p, x + uint32_t((int(i) * kCellWidth + column) * scale), y + uint32_t(row * scale),
               scale, scale, kInk);
}

// One row of the picture from one row of samples, zoom pixels a sample.
void zoom_row(const int32_t *samples, int width, int zoom, const PhaseStatistics &s, uint8_t *out) {
  // Writes width * zoom pixels, so the row must be that wide.
  for (int c = 0; c < width; ++c) {
    const Rgb colour = sample_colour(samples[c], s.minimum, s.maximum);
    for (int k = 0; k < zoom; ++k, out += 3)
      put_pixel(out, colour);
  }
}

// The sums of one row of blocks: per block, its valid samples' sum and
// count, and all its samples.
struct BlockRow {
  std::vector<int64_t> sum;
  std::vector<uint64_t> valid, total;
  explicit BlockRow(size_t n) : sum(n), valid(n), total(n) {}
  void clear() {
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(valid.begin(), valid.end(), 0);
    std::fill(total.begin(), total.end(), 0);
  }
};

void add_to_blocks(const int32_t *samples, int width, int step, BlockRow &b) {
  for (size_t k = 0; k < b.sum.size(); ++k) {
    // The last block may be narrower: a width of 10 with step 4 gives blocks 0-3, 4-7 and 8-9.
    const int end = std::min(width, int(k + 1) * step);
    for (int c = int(k) * step; c < end; ++c) {
      const bool ok = is_valid_phase(samples[c]);
      b.sum[k] += ok ? samples[c] : 0;
      b.valid[k] += ok;
    }
    b.total[k] += uint64_t(end - int(k) * step);
  }
}

void blocks_to_pixels(const BlockRow &b, const PhaseStatistics &s, uint8_t *out) {
  for (size_t k = 0; k < b.sum.size(); ++k, out += 3) {
    // With total 8 and valid 4, (8 - 4) * 2 >= 8 holds, so the block is drawn as invalid. If valid
    // is 0 the test always holds, so the division below never divides by zero.
    const bool invalid = (b.total[k] - b.valid[k]) * 2 >= b.total[k];
    const int32_t mean =
        invalid ? PHASE_INVALID
                : static_cast<int32_t>(std::llround(double(b.sum[k]) / double(b.valid[k])));
    put_pixel(out, sample_colour(mean, s.minimum, s.maximum));
  }
}

u_err_t draw_zoomed(const phase_matrix &phase, const PhaseStatistics &s, int zoom,
                    Picture &picture) {
  // The product cannot overflow, because draw_map has already limited the zoomed size to
  // kMaxMapPixels.
  if (u_err_t err = allocate(picture, uint32_t(phase.width) * zoom, uint32_t(phase.height) * zoom))
    return err;
  uint8_t *out = picture.rgb.get();
  const size_t bytes = row_bytes(picture);
  for (int r = 0; r < phase.height; ++r) {
    zoom_row(phase.matrix + size_t(r) * phase.width, phase.width, zoom, s, out);
    // The first pixel row of each sample row is copied to the remaining zoom - 1 rows.
    for (int k = 1; k < zoom; ++k)
      std::memcpy(out + k * bytes, out, bytes);
    out += zoom * bytes;
  }
  return ERR_NONE;
}

u_err_t draw_reduced(const phase_matrix &phase, const PhaseStatistics &s, int step,
                     Picture &picture) {
  // Rounded up: a width of 3001 with step 3 gives 1001 pixels, the last from a one-column block.
  const uint32_t width = uint32_t((phase.width + step - 1) / step);
  const uint32_t height = uint32_t((phase.height + step - 1) / step);
  if (u_err_t err = allocate(picture, width, height))
    return err;
  BlockRow blocks(width);
  for (uint32_t br = 0; br < height; ++br) {
    blocks.clear();
    // The last block row may hold fewer than step rows.
    const int end = std::min<int>(phase.height, int(br + 1) * step);
    for (int r = int(br) * step; r < end; ++r)
      add_to_blocks(phase.matrix + size_t(r) * phase.width, phase.width, step, blocks);
    blocks_to_pixels(blocks, s, picture.rgb.get() + br * row_bytes(picture));
  }
  return ERR_NONE;
}

// The picture's parts and where they go, in pixels.
struct Layout {
  int scale;    // of the font's dots
  uint32_t pad; // around and between the parts
  uint32_t top; // of the map and the bar
  uint32_t bar_x, bar_width, bar_height;
  uint32_t labels_x;
  uint32_t legend_y;
};

std::string legend_text(const PhaseStatistics &s, MapScale scale) {
  std::string text = "black: no valid phase (" + std::to_string(s.samples - s.valid) + " of " +
                     std::to_string(s.samples) + " samples)";
  if (scale.step > 1)
    text += "; 1 pixel = " + std::to_string(scale.step) + " x " + std::to_string(scale.step) +
            " samples";
  if (scale.zoom > 1)
    text += "; 1 sample = " + std::to_string(scale.zoom) + " x " + std::to_string(scale.zoom) +
            " pixels";
  return text;
}

// The values the bar's scale names, top to bottom: the maximum, the middle
// when the bar is tall enough for three, and the minimum.
std::vector<std::pair<double, std::string>> bar_labels(const PhaseStatistics &s,
                                                       uint32_t bar_height, int scale) {
  std::vector<std::pair<double, std::string>> labels{{0.0, std::to_string(s.maximum)}};
  // The middle label appears only when the bar is at least six character cells tall, so three
  // labels do not collide.
  if (bar_height >= uint32_t(6 * kCellHeight * scale))
    labels.push_back(
        {0.5, std::to_string(s.maximum / 2 + s.minimum / 2 + (s.maximum % 2 + s.minimum % 2) / 2)});
  labels.push_back({1.0, std::to_string(s.minimum)});
  return labels;
}

void draw_bar(Picture &p, const Layout &l, const PhaseStatistics &s) {
  for (uint32_t r = 0; r < l.bar_height; ++r) {
    // The top row takes position 1 (the maximum) and the bottom row 0. A bar one row high takes
    // the middle.
    const double position = l.bar_height > 1 ? 1.0 - double(r) / (l.bar_height - 1) : 0.5;
    fill(p, l.bar_x, l.top + r, l.bar_width, 1, scale_colour(position));
  }
  const uint32_t tick = uint32_t(3 * l.scale);
  for (const auto &[at, text] : bar_labels(s, l.bar_height, l.scale)) {
    const uint32_t y = l.top + uint32_t(std::lround(at * (l.bar_height - 1)));
    fill(p, l.bar_x + l.bar_width, y, tick, uint32_t(l.scale), kInk);
    // The text is raised by 3 dots to sit level with the tick. The std::min keeps the unsigned y
    // from wrapping below zero.
    draw_text(p, l.labels_x, y - std::min(y, uint32_t(3 * l.scale)), text, l.scale);
  }
}

void place_map(Picture &canvas, const Picture &map, uint32_t x, uint32_t y) {
  // The canvas was sized in draw_picture to hold the map at (x, y).
  for (uint32_t r = 0; r < map.height; ++r)
    std::memcpy(canvas.rgb.get() + (y + r) * row_bytes(canvas) + size_t(x) * 3,
                map.rgb.get() + r * row_bytes(map), row_bytes(map));
  // Records where the map lies in the canvas, for readers of the Picture.
  canvas.map_x = x;
  canvas.map_y = y;
  canvas.map_width = map.width;
  canvas.map_height = map.height;
}

} // namespace

Rgb scale_colour(double position) {
  // Example: position 0.6 gives p = 2.4, so the colour is 40% of the way from the third stop to
  // the fourth. Position 1 gives p = 4; i is capped at 3 and t becomes 1, which is the last stop.
  const double p = std::clamp(position, 0.0, 1.0) * kSegments;
  const int i = std::min(static_cast<int>(p), kSegments - 1);
  const double t = p - i;
  const Rgb &a = kScale[i], &b = kScale[i + 1];
  return {mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t)};
}

Rgb sample_colour(int32_t sample, int32_t minimum, int32_t maximum) {
  if (!is_valid_phase(sample))
    return kInvalidColour;
  // A window with a single value, or with no valid samples, takes the middle of the scale and
  // avoids a division by zero.
  if (maximum <= minimum)
    return scale_colour(0.5);
  // The values are converted to double so that maximum - minimum cannot overflow int32.
  return scale_colour((double(sample) - minimum) / (double(maximum) - minimum));
}

Rgb Picture::pixel(uint32_t x, uint32_t y) const {
  const uint8_t *at = rgb.get() + (size_t(y) * width + x) * 3;
  return {at[0], at[1], at[2]};
}

MapScale map_scale(int width, int height, int zoom, int max_size) {
  const int longer = std::max(width, height);
  // The requested zoom is kept when there is no limit, the window is empty, or the zoomed size
  // fits. The int64 product prevents overflow.
  if (max_size <= 0 || longer <= 0 || int64_t(longer) * zoom <= max_size)
    return {zoom, 1};
  // The zoom is lowered to the largest whole factor that fits: a longer side of 300 with zoom 8
  // against 1024 gives zoom 1024 / 300 = 3.
  if (max_size >= longer)
    return {max_size / longer, 1};
  // The step is rounded up: a longer side of 3000 against 1024 gives step 3, which is 1000 pixels.
  return {1, (longer + max_size - 1) / max_size};
}

u_err_t draw_map(const phase_matrix &phase, const PhaseStatistics &stats, MapScale scale,
                 Picture &picture) {
  if (scale.zoom < 1 || scale.step < 1)
    return ERR_PARAM_OUT_OF_RANGE;
  if (!phase.matrix || phase.width <= 0 || phase.height <= 0)
    return ERR_NO_DATA;
  // Only the zoomed path can grow past the limit; a reduced map is never larger than the window.
  if (scale.step == 1 &&
      uint64_t(phase.width) * scale.zoom * uint64_t(phase.height) * scale.zoom > kMaxMapPixels)
    return ERR_DATASET_DIM_TOO_LARGE;
  return scale.step > 1 ? draw_reduced(phase, stats, scale.step, picture)
                        : draw_zoomed(phase, stats, scale.zoom, picture);
}

u_err_t draw_picture(const phase_matrix &phase, const PhaseStatistics &stats,
                     const PictureOptions &o, Picture &picture) {
  const MapScale scale = map_scale(phase.width, phase.height, o.zoom, o.max_size);
  Picture map;
  if (u_err_t err = draw_map(phase, stats, scale, map))
    return err;
  Layout l{};
  // Maps whose longer side is at least 640 pixels get text at twice the size.
  l.scale = std::max(map.width, map.height) >= 640 ? 2 : 1;
  const uint32_t dot = uint32_t(l.scale), text_height = uint32_t(kGlyphHeight) * dot;
  l.pad = 8 * dot;
  l.top = l.pad + text_height + l.pad;
  l.bar_x = l.pad + map.width + l.pad;
  l.bar_width = 12 * dot;
  // The bar is at least five character cells tall, even beside a tiny map.
  l.bar_height = std::max(map.height, uint32_t(5 * kCellHeight) * dot);
  l.labels_x = l.bar_x + l.bar_width + 5 * dot;
  l.legend_y = l.top + l.bar_height + l.pad;
  const std::string legend = legend_text(stats, scale);
  uint32_t labels_width = 0;
  for (const auto &label : bar_labels(stats, l.bar_height, l.scale))
    labels_width = std::max(labels_width, uint32_t(text_width(label.second)) * dot);
  // The width is the widest of three parts: the map plus bar plus labels, the title, and the
  // legend's swatch plus text.
  const uint32_t width =
      std::max({l.labels_x + labels_width + l.pad, 2 * l.pad + uint32_t(text_width(o.title)) * dot,
                2 * l.pad + text_height + 4 * dot + uint32_t(text_width(legend)) * dot});
  if (u_err_t err = allocate(picture, width, l.legend_y + text_height + l.pad))
    return err;
  fill(picture, 0, 0, picture.width, picture.height, kBackground);
  draw_text(picture, l.pad, l.pad, o.title, l.scale);
  place_map(picture, map, l.pad, l.top);
  // With no valid samples the minimum and maximum have no meaning, so no bar is drawn.
  if (stats.valid > 0)
    draw_bar(picture, l, stats);
  // A square of the invalid colour, one text line high, in front of the legend that names it.
  fill(picture, l.pad, l.legend_y, text_height, text_height, kInvalidColour);
  draw_text(picture, l.pad + text_height + 4 * dot, l.legend_y, legend, l.scale);
  return ERR_NONE;
}

u_err_t write_png(FILE *stream, const Picture &picture) {
  return plat_png_write_rgb(stream, picture.rgb.get(), picture.width, picture.height)
             ? ERR_NONE
             : ERR_CANT_WRITE_FILE;
}

} // namespace ferry::info
