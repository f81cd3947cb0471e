// The statistics of phase samples: most of the time a report of a large
// file takes is this loop, so it is written for the vector units, and
// built twice: for every x86-64 processor, and for those with AVX2. Its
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

struct Load {
  static int32_t host(int32_t v) { return v; }
  static int32_t big_endian(uint32_t v) {
    return int32_t((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
  }
};

struct PassSums {
  double sum = 0, squares = 0, lo = 0, hi = 0;
  int32_t valid = 0;
};

// An invalid sample counts as the origin, a valid sample itself: it moves
// neither the minimum nor the maximum and adds nothing to the sums about
// the origin, and the loop needs no branch that the vector units cannot
// take.
template <typename Sample, int32_t (*load)(Sample)>
inline __attribute__((always_inline)) void pass(const Sample *s, size_t count, int32_t origin,
                                                PassSums &p) {
  const double o = origin;
  double sum = 0, squares = 0, lo = p.lo, hi = p.hi;
  int32_t valid = 0;
  for (size_t k = 0; k < count; ++k) {
    const int32_t v = load(s[k]);
    const int32_t ok = is_valid_phase(v);
    const double x = double(ok ? v : origin);
    const double d = x - o;
    sum += d;
    squares += d * d;
    valid += ok;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  p = {sum, squares, lo, hi, valid};
}

// The loop once for every processor and once more for those with AVX2,
// whose wider vectors (and byte shuffles for the big-endian samples) halve
// its time; the processor is asked once which to run.
template <typename Sample, int32_t (*load)(Sample)>
void pass_any(const Sample *s, size_t count, int32_t origin, PassSums &p) {
  pass<Sample, load>(s, count, origin, p);
}

#if defined(__GNUC__) && defined(__x86_64__)
template <typename Sample, int32_t (*load)(Sample)>
__attribute__((target("avx2"))) void pass_avx2(const Sample *s, size_t count, int32_t origin,
                                               PassSums &p) {
  pass<Sample, load>(s, count, origin, p);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

template <typename Sample, int32_t (*load)(Sample)>
void run_pass(const Sample *s, size_t count, int32_t origin, PassSums &p) {
  if (has_avx2())
    pass_avx2<Sample, load>(s, count, origin, p);
  else
    pass_any<Sample, load>(s, count, origin, p);
}
#else
template <typename Sample, int32_t (*load)(Sample)>
void run_pass(const Sample *s, size_t count, int32_t origin, PassSums &p) {
  pass_any<Sample, load>(s, count, origin, p);
}
#endif

} // namespace

template <typename Sample, int32_t (*load)(Sample)>
void PhaseTally::add_samples(const Sample *s, size_t count) {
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
  for (; i < count; i += kPass) {
    PassSums p;
    p.lo = lo_;
    p.hi = hi_;
    run_pass<Sample, load>(s + i, std::min(kPass, count - i), origin_, p);
    sum_ += p.sum;
    squares_ += p.squares;
    valid_ += uint64_t(p.valid);
    lo_ = p.lo;
    hi_ = p.hi;
  }
}

void PhaseTally::add(const int32_t *s, size_t count) {
  add_samples<int32_t, Load::host>(s, count);
}

void PhaseTally::add_big_endian(const uint32_t *s, size_t count) {
  add_samples<uint32_t, Load::big_endian>(s, count);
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
