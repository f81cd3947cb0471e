#pragma once
// A small bitmap font for the words and numbers of a picture (its title,
// the colour bar's scale, the legend), so that drawing text needs no font
// library: printable ASCII in cells of 5 x 7 dots.

#include <cstdint>
#include <string_view>

namespace ferry::info {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// Cells are one dot wider and taller than the glyphs, which spaces them.
inline constexpr int kCellWidth = kGlyphWidth + 1;
inline constexpr int kCellHeight = kGlyphHeight + 1;

// Whether the dot at (column, row) of the character's glyph is set; a
// character outside printable ASCII is drawn as '?'.
bool glyph_dot(char c, int column, int row);

// Width in dots of a text at scale 1 (no trailing space).
int text_width(std::string_view text);

} // namespace ferry::info
