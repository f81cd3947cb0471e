// The statistics of phase samples: most of the time a report of a large
// file takes is this loop, so it is written for the vector units. Its
// file is built with floating-point reassociation allowed (see
// CMakeLists.txt); every value here is a finite integer of 32 bits, exact
// in a double, so only the order of the additions changes.

#include <algorithm>
#include <cmath>

#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

namespace {

// Counts of one pass stay within 32 bits.
constexpr size_t kPass = size_t(1) << 24;

// Swapped through a block that stays in the first-level cache.
constexpr size_t kSwapBlock = 4096;

uint32_t from_big_endian(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

void PhaseTally::add(const int32_t *s, size_t count) {
  samples_ += count;
  if (!has_origin_) {
    const int32_t *first = std::find_if(s, s + count, is_valid_phase);
    if (first == s + count)
      return;
    has_origin_ = true;
    origin_ = *first;
    lo_ = hi_ = origin_;
  }
  for (size_t i = 0; i < count; i += kPass)
    add_valid_origin(s + i, std::min(kPass, count - i));
}

// An invalid sample counts as the origin, a valid sample itself: it moves
// neither the minimum nor the maximum and adds nothing to the sums about
// the origin, and the loop needs no branch that the vector units cannot
// take.
void PhaseTally::add_valid_origin(const int32_t *s, size_t count) {
  const double origin = origin_;
  double sum = 0, squares = 0, lo = lo_, hi = hi_;
  int32_t valid = 0;
  for (size_t k = 0; k < count; ++k) {
    const int32_t ok = is_valid_phase(s[k]);
    const double x = double(ok ? s[k] : origin_);
    const double d = x - origin;
    sum += d;
    squares += d * d;
    valid += ok;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  sum_ += sum;
  squares_ += squares;
  valid_ += uint64_t(valid);
  lo_ = lo;
  hi_ = hi;
}

void PhaseTally::add_big_endian(const uint32_t *s, size_t count) {
  uint32_t block[kSwapBlock];
  for (size_t i = 0; i < count; i += kSwapBlock) {
    const size_t n = std::min(kSwapBlock, count - i);
    for (size_t k = 0; k < n; ++k)
      block[k] = from_big_endian(s[i + k]);
    add(reinterpret_cast<const int32_t *>(block), n);
  }
}

PhaseStatistics PhaseTally::result() const {
  PhaseStatistics s;
  s.samples = samples_;
  s.valid = valid_;
  if (valid_ == 0)
    return s;
  s.minimum = int32_t(lo_);
  s.maximum = int32_t(hi_);
  const double n = double(valid_), offset = sum_ / n;
  s.mean = double(origin_) + offset;
  s.rms = std::sqrt(std::max(0.0, squares_ / n - offset * offset));
  return s;
}

PhaseStatistics phase_statistics(const phase_matrix &phase) {
  PhaseTally tally;
  if (phase.matrix && phase.width > 0 && phase.height > 0)
    tally.add(phase.matrix, size_t(phase.width) * size_t(phase.height));
  return tally.result();
}

} // namespace ferry::info
