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

int32_t host_order(int32_t v) {
  return v;
}

// Written as two exchanges (halves, then the bytes of each half) rather
// than as one byte reversal, which the compiler would turn into a scalar
// instruction that keeps the loop off the vector units.
int32_t from_big_endian(uint32_t v) {
  v = (v << 16) | (v >> 16);
  return int32_t(((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu));
}

} // namespace

// An invalid sample counts as the origin, a valid sample itself: it moves
// neither the minimum nor the maximum and adds nothing to the sums about
// the origin, and the loop needs no branch that the vector units cannot
// take.
template <typename Sample, typename Load>
void PhaseTally::add_samples(const Sample *s, size_t count, Load load) {
  samples_ += count;
  size_t i = 0;
  if (!has_origin_) {
    while (i < count && !is_valid_phase(load(s[i])))
      ++i;
    if (i == count)
      return;
    has_origin_ = true;
    origin_ = load(s[i]);
    lo_ = hi_ = origin_;
  }
  const double origin = origin_;
  for (; i < count; i += kPass) {
    const size_t end = std::min(count, i + kPass);
    double sum = 0, squares = 0, lo = lo_, hi = hi_;
    int32_t valid = 0;
    for (size_t k = i; k < end; ++k) {
      const int32_t v = load(s[k]);
      const int32_t ok = is_valid_phase(v);
      const double x = double(ok ? v : origin_);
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
}

void PhaseTally::add(const int32_t *s, size_t count) {
  add_samples(s, count, host_order);
}

void PhaseTally::add_big_endian(const uint32_t *s, size_t count) {
  add_samples(s, count, from_big_endian);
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
