// The statistics loop: its build for every processor and its vector build
// give the same figures as exact sums, for samples of every kind (invalid
// marks, the extremes, values far from the first one that need the full
// width), lengths around the vector and block sizes, both byte orders and
// any split into pieces.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "tool/ferryinfo/shown_file.h"

using ferry::info::PhaseStatistics;
using ferry::info::PhaseTally;
using ferry::info::TallyLoop;

namespace {

// The statistics worked out sample by sample in 128-bit integers.
PhaseStatistics exact(const std::vector<int32_t> &samples) {
  PhaseStatistics s;
  s.samples = samples.size();
  int64_t origin = 0, sum = 0;
  __int128 squares = 0;
  for (const int32_t v : samples) {
    if (!ferry::info::is_valid_phase(v))
      continue;
    if (s.valid++ == 0)
      origin = s.minimum = s.maximum = v;
    s.minimum = std::min(s.minimum, v);
    s.maximum = std::max(s.maximum, v);
    sum += v - origin;
    squares += __int128(v - origin) * (v - origin);
  }
  if (s.valid == 0)
    return s;
  const double n = double(s.valid), offset = double(sum) / n;
  s.mean = double(origin) + offset;
  s.rms = std::sqrt(std::max(0.0, double(squares) / n - offset * offset));
  return s;
}

PhaseStatistics tallied(const std::vector<int32_t> &samples, TallyLoop loop, size_t piece,
                        bool big_endian) {
  PhaseTally tally(loop);
  std::vector<uint32_t> stored(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    stored[i] = __builtin_bswap32(uint32_t(samples[i]));
  for (size_t i = 0; i < samples.size(); i += piece) {
    const size_t n = std::min(piece, samples.size() - i);
    if (big_endian)
      tally.add_big_endian(stored.data() + i, n);
    else
      tally.add(samples.data() + i, n);
  }
  return tally.result();
}

// Samples of a pseudo-random walk of the given spread around a base, with
// every `gap`-th sample one of the invalid marks and, with `far`, the
// extremes of valid phase in the middle of the run.
std::vector<int32_t> pattern(size_t count, int32_t base, uint32_t spread, size_t gap, bool far) {
  const int32_t invalid[] = {PHASE_INVALID, PHASE_INVALID + 3, INT32_MAX};
  std::vector<int32_t> s(count);
  uint32_t r = 12345;
  for (size_t i = 0; i < count; ++i) {
    r = r * 1664525u + 1013904223u;
    s[i] = int32_t(int64_t(base) + int64_t(r % (2 * spread + 1)) - int64_t(spread));
    if (gap && i % gap == gap - 1)
      s[i] = invalid[i % 3];
  }
  if (far && count > 2) {
    s[count / 2] = INT32_MIN;
    s[count / 2 + 1] = PHASE_INVALID - 1;
  }
  return s;
}

TEST(PhaseTally, EveryLoopGivesTheExactFigures) {
  const struct {
    size_t count;
    int32_t base;
    uint32_t spread;
    size_t gap;
    bool far;
  } cases[] = {
      {1, 5, 0, 0, false},
      {7, -3, 10, 3, false},
      {8, 100, 1000, 0, false},
      {9, 0, 20000, 4, false},
      {4095, 123, 16000, 97, false},
      {4096, -7, 1 << 25, 0, false},
      {4097, 1000000, 300, 5, true},
      {3 * 4096 + 5, INT32_MIN + 70, 60, 11, false},
      {10000, 0, 1u << 31, 13, false},
      {5000, 0, 1u << 29, 0, false},
      {5000, 42, 9, 1, false}, // every sample invalid
      {9000, PHASE_INVALID - 100, 90, 7, true},
  };
  for (const auto &c : cases) {
    const auto samples = pattern(c.count, c.base, c.spread, c.gap, c.far);
    const PhaseStatistics want = exact(samples);
    for (const TallyLoop loop : {TallyLoop::fastest, TallyLoop::baseline})
      for (const size_t piece : {c.count, size_t(1000), size_t(4096)})
        for (const bool big_endian : {false, true}) {
          SCOPED_TRACE(testing::Message() << c.count << " samples from " << c.base << " ± "
                                          << c.spread << ", loop " << int(loop) << ", pieces of "
                                          << piece << (big_endian ? ", big-endian" : ""));
          const PhaseStatistics got = tallied(samples, loop, piece, big_endian);
          EXPECT_EQ(got.samples, want.samples);
          EXPECT_EQ(got.valid, want.valid);
          EXPECT_EQ(got.minimum, want.minimum);
          EXPECT_EQ(got.maximum, want.maximum);
          EXPECT_EQ(got.mean, want.mean);
          EXPECT_EQ(got.rms, want.rms);
        }
  }
}

} // namespace
