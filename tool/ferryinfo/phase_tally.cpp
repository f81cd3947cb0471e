// The statistics of phase samples: most of the time a report of a large
// file takes is this loop, so it is written for the vector units, and
// built twice: for every x86-64 processor, and for those with AVX2.
//
// Its sums are integers, exact whatever their order. The samples go in
// blocks; a block's sums are taken in the narrowest lanes that are exact
// while every difference from the origin stays within a limit (in 32- and
// 64-bit integers with AVX2, in doubles without), the block's own minimum
// and maximum tell afterwards whether it did, and a block that strayed
// further (never in a measurement, but possible in a file) is summed
// again in full width. So both builds give the same figures, bit for bit.

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

namespace {

// Samples per block, and the distance from the origin within which a
// block's sums in 32 and 64 bits are exact: kBlock * kNear^2 <= 2^64.
constexpr size_t kBlock = 4096;
constexpr int64_t kNear = int64_t(1) << 26;

struct Load {
  static int32_t host(int32_t v) { return v; }
  static int32_t big_endian(uint32_t v) {
    return int32_t((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
  }
};

struct Sums {
  int64_t sum = 0;
  unsigned __int128 squares = 0;
  uint64_t valid = 0;
  int32_t lo = 0, hi = 0;
};

// The sums of one block, with differences modulo 2^32 and squares modulo
// 2^64; lo and hi start at the origin.
struct BlockSums {
  int64_t sum = 0;
  uint64_t squares = 0;
  uint32_t valid = 0;
  int32_t lo, hi;
};

// An invalid sample counts as the origin: it moves neither the minimum nor
// the maximum and adds nothing to the sums about the origin, and the loop
// needs no branch.
template <typename Sample, int32_t (*load)(Sample)>
inline __attribute__((always_inline)) void add_plain(const Sample *s, size_t count, int32_t origin,
                                                     BlockSums &b) {
  for (size_t k = 0; k < count; ++k) {
    const int32_t v = load(s[k]);
    const bool ok = is_valid_phase(v);
    const int32_t x = ok ? v : origin;
    const uint32_t d = uint32_t(x) - uint32_t(origin);
    const uint32_t m = int32_t(d) < 0 ? 0u - d : d;
    b.sum += int32_t(d);
    b.squares += uint64_t(m) * m;
    b.valid += ok;
    b.lo = std::min(b.lo, x);
    b.hi = std::max(b.hi, x);
  }
}

// The block's sums into the totals when every difference was near the
// origin, else the block summed again in full width.
bool near(const BlockSums &b, int32_t origin, int64_t limit) {
  return int64_t(b.hi) - origin < limit && origin - int64_t(b.lo) < limit;
}

template <typename Sample, int32_t (*load)(Sample)>
inline __attribute__((always_inline)) void fold(const Sample *s, size_t count, int32_t origin,
                                                const BlockSums &b, int64_t limit, Sums &t) {
  t.valid += b.valid;
  t.lo = std::min(t.lo, b.lo);
  t.hi = std::max(t.hi, b.hi);
  if (near(b, origin, limit)) {
    t.sum += b.sum;
    t.squares += b.squares;
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    const int32_t v = load(s[k]);
    const int64_t d = is_valid_phase(v) ? int64_t(v) - origin : 0;
    const uint64_t m = uint64_t(d < 0 ? -d : d);
    t.sum += d;
    t.squares += m * m;
  }
}

// For processors without AVX2, whose vector units have no 32-bit minimum,
// maximum or signed multiply but do convert to double: the same block in
// doubles, whose sums are integers and exact while below 2^53, that is
// while every difference stays below kNearDouble (kBlock * kNearDouble^2
// <= 2^52). The file is built with reassociation allowed for these sums
// (see CMakeLists.txt); only the order of exact additions changes.
constexpr int64_t kNearDouble = int64_t(1) << 20;

template <typename Sample, int32_t (*load)(Sample)>
void add_double(const Sample *s, size_t count, int32_t origin, BlockSums &b) {
  const double o = origin;
  double sum = 0, squares = 0, lo = origin, hi = origin;
  uint32_t valid = 0;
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
  b.valid = valid;
  b.lo = int32_t(lo);
  b.hi = int32_t(hi);
  if (near(b, origin, kNearDouble)) {
    b.sum = int64_t(sum);
    b.squares = uint64_t(squares);
  }
}

template <typename Sample, int32_t (*load)(Sample)>
void pass_any(const Sample *s, size_t count, int32_t origin, Sums &t) {
  for (size_t i = 0; i < count; i += kBlock) {
    const size_t n = std::min(kBlock, count - i);
    BlockSums b{0, 0, 0, origin, origin};
    add_double<Sample, load>(s + i, n, origin, b);
    fold<Sample, load>(s + i, n, origin, b, kNearDouble, t);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The sums in AVX2, written out: the compiler's own vectors of add_plain
// take half again as many instructions. Per lane, differences
// are added in 32 bits for runs of kRun vectors (below 2^31 while near)
// and then widened; squares of the even and odd lanes in 64 bits.
constexpr size_t kRun = 16;

template <bool big_endian>
__attribute__((target("avx2"))) void add_avx2(const void *samples, size_t vectors, int32_t origin,
                                              BlockSums &b) {
  const auto *p = static_cast<const __m256i *>(samples);
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                        1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i limit = _mm256_set1_epi32(PHASE_INVALID);
  const __m256i o = _mm256_set1_epi32(origin);
  __m256i lo = o, hi = o, valid = _mm256_setzero_si256(), sum = valid, squares = valid;
  for (size_t k = 0; k < vectors;) {
    __m256i run = _mm256_setzero_si256();
    for (const size_t end = std::min(vectors, k + kRun); k < end; ++k) {
      __m256i v = _mm256_loadu_si256(p + k);
      if (big_endian)
        v = _mm256_shuffle_epi8(v, swap);
      const __m256i ok = _mm256_cmpgt_epi32(limit, v);
      const __m256i d = _mm256_and_si256(_mm256_sub_epi32(v, o), ok);
      const __m256i x = _mm256_add_epi32(d, o);
      lo = _mm256_min_epi32(lo, x);
      hi = _mm256_max_epi32(hi, x);
      valid = _mm256_sub_epi32(valid, ok);
      run = _mm256_add_epi32(run, d);
      const __m256i odd = _mm256_srli_epi64(d, 32);
      squares = _mm256_add_epi64(squares, _mm256_mul_epi32(d, d));
      squares = _mm256_add_epi64(squares, _mm256_mul_epi32(odd, odd));
    }
    sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(run)));
    sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(run, 1)));
  }
  alignas(32) int32_t l[8], h[8], n[8];
  alignas(32) int64_t s[4], q[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(l), lo);
  _mm256_store_si256(reinterpret_cast<__m256i *>(h), hi);
  _mm256_store_si256(reinterpret_cast<__m256i *>(n), valid);
  _mm256_store_si256(reinterpret_cast<__m256i *>(s), sum);
  _mm256_store_si256(reinterpret_cast<__m256i *>(q), squares);
  for (int i = 0; i < 8; ++i) {
    b.lo = std::min(b.lo, l[i]);
    b.hi = std::max(b.hi, h[i]);
    b.valid += uint32_t(n[i]);
  }
  for (int i = 0; i < 4; ++i) {
    b.sum += s[i];
    b.squares += uint64_t(q[i]);
  }
}

template <typename Sample, int32_t (*load)(Sample)>
__attribute__((target("avx2"))) void pass_avx2(const Sample *s, size_t count, int32_t origin,
                                               Sums &t) {
  for (size_t i = 0; i < count; i += kBlock) {
    const size_t n = std::min(kBlock, count - i), whole = n / 8 * 8;
    BlockSums b{0, 0, 0, origin, origin};
    add_avx2<std::is_same_v<Sample, uint32_t>>(s + i, whole / 8, origin, b);
    add_plain<Sample, load>(s + i + whole, n - whole, origin, b);
    fold<Sample, load>(s + i, n, origin, b, kNear, t);
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

template <typename Sample, int32_t (*load)(Sample)>
void run_pass(TallyLoop loop, const Sample *s, size_t count, int32_t origin, Sums &t) {
  if (loop == TallyLoop::fastest && has_avx2())
    pass_avx2<Sample, load>(s, count, origin, t);
  else
    pass_any<Sample, load>(s, count, origin, t);
}
#else
template <typename Sample, int32_t (*load)(Sample)>
void run_pass(TallyLoop, const Sample *s, size_t count, int32_t origin, Sums &t) {
  pass_any<Sample, load>(s, count, origin, t);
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
  Sums t;
  t.lo = lo_;
  t.hi = hi_;
  run_pass<Sample, load>(loop_, s + i, count - i, origin_, t);
  sum_ += t.sum;
  squares_ += t.squares;
  valid_ += t.valid;
  lo_ = t.lo;
  hi_ = t.hi;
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
  s.minimum = lo_;
  s.maximum = hi_;
  const double n = double(valid_), offset = double(sum_) / n;
  s.mean = double(origin_) + offset;
  s.rms = std::sqrt(std::max(0.0, double(squares_) / n - offset * offset));
  return s;
}

PhaseStatistics phase_statistics(const phase_matrix &phase) {
  PhaseTally tally;
  if (phase.matrix && phase.width > 0 && phase.height > 0)
    tally.add(phase.matrix, size_t(phase.width) * size_t(phase.height));
  return tally.result();
}

} // namespace ferry::info
