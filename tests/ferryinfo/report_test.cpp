// ferryinfo's report of files the bundled sample does not cover: absent
// arrays, no valid sample, odd floats and texts, and the statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tool/ferryinfo/report.h"

using ferry::info::json_text;
using ferry::info::phase_statistics;
using ferry::info::report_rows;
using ferry::info::ShownFile;

namespace {

// label -> text, and JSON member -> value (as JSON text), of one report.
struct Report {
  // Each row's label maps to its plain text, and each JSON member maps to its value re-serialised
  // with dump(), so the tests compare JSON as strings such as "null", "[]" or "1.0".
  std::map<std::string, std::string> text;
  std::map<std::string, std::string> json;
  // Both maps are filled from report_rows for a fixed file name; a later row with the same label
  // or member name overwrites an earlier one.
  explicit Report(const ShownFile &f) {
    for (const auto &row : report_rows("f.dat", f)) {
      text[row.label] = row.text;
      for (const auto &[name, value] : row.json)
        json[name] = value.dump();
    }
  }
};

TEST(ReportJson, AnyBytesMakeAValidString) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\data", "\"C:\\\\data\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\t\n\x7F", "\"\\t\\n\x7F\""},
      {"\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\""},         // Latin-1 bytes
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""}, // UTF-8 as it is
  };
  for (const auto &c : cases)
    EXPECT_EQ(json_text(c.in).dump(), c.out);
}

// With no arrays, a zero timestamp and no samples, every derived value shows as "none" in text and
// as null in JSON. Non-finite floats read nan or inf in text but null in JSON.
TEST(ReportRows, AbsentArraysAndMissingValuesShowAsNone) {
  ShownFile f; // a data file whose header and windows are all zero
  f.layout = {0x881B036F, 1, 834, 0, 0};
  f.header.f32_at_164 = std::numeric_limits<float>::quiet_NaN();
  f.header.f32_at_168 = std::numeric_limits<float>::infinity();
  // Ten bytes are copied because the nine characters are followed by their terminating NUL, so the
  // comment ends right after the 0x01 byte.
  std::memcpy(f.header.comment, "tab\there\x01", 10);
  const Report r(f);
  EXPECT_EQ(r.text.at("phase window"), "none");
  EXPECT_EQ(r.json.at("phase_window"), "null");
  EXPECT_EQ(r.text.at("intensity window"), "none");
  EXPECT_EQ(r.json.at("intensity_window"), "null");
  // A zero timestamp counts as absent: the text keeps the raw number in parentheses, and JSON
  // gives null.
  EXPECT_EQ(r.text.at("timestamp"), "none (0)");
  EXPECT_EQ(r.json.at("time_utc"), "null");
  EXPECT_EQ(r.json.at("warnings"), "[]");
  // With no samples in the window, the invalid count is shown bare, without the percentage that
  // the next test expects.
  EXPECT_EQ(r.text.at("valid samples"), "0 of 0");
  EXPECT_EQ(r.text.at("invalid samples"), "0");
  for (const char *label : {"phase minimum", "phase maximum", "phase mean", "phase RMS"})
    EXPECT_EQ(r.text.at(label), "none") << label;
  for (const char *name : {"phase_minimum", "phase_maximum", "phase_mean", "phase_rms"})
    EXPECT_EQ(r.json.at(name), "null") << name;
  EXPECT_EQ(r.text.at("f32_at_164"), "nan");
  EXPECT_EQ(r.json.at("f32_at_164"), "null"); // JSON has no NaN
  EXPECT_EQ(r.text.at("f32_at_168"), "inf");
  EXPECT_EQ(r.json.at("f32_at_168"), "null");
  EXPECT_EQ(r.text.at("comment"), "tab\\x09here\\x01");
  EXPECT_EQ(r.json.at("comment"), "\"tab\\there\\u0001\"");
}

TEST(ReportRows, IntensityBucketsAndAllInvalidPhase) {
  ShownFile f;
  // By the expected row, -1 and 4 are the window origin, 3 x 2 its size and 5 the bucket count; no
  // bucket data is attached.
  f.intensity = {0, -1, 4, 3, 2, 5, 0, nullptr};
  // Both samples are invalid: PHASE_INVALID itself and INT32_MAX above it. The statistics
  // therefore see 0 of 2 valid.
  int32_t samples[2] = {PHASE_INVALID, INT32_MAX};
  // Size 2, with a 2 x 1 window at (7, 8), over the stack array above.
  f.phase = {2, 7, 8, 2, 1, samples};
  // The stored statistics are filled from the samples before the report is built from f.
  f.statistics = phase_statistics(f.phase);
  const Report r(f);
  EXPECT_EQ(r.text.at("intensity window"), "3 x 2 at (-1, 4), 5 buckets");
  EXPECT_EQ(r.json.at("intensity_window"),
            "{\"x\":-1,\"y\":4,\"width\":3,\"height\":2,\"n_buckets\":5}");
  EXPECT_EQ(r.text.at("valid samples"), "0 of 2");
  EXPECT_EQ(r.text.at("invalid samples"), "2 (100.00%)");
  // JSON gives the invalid share as a fraction, 2 / 2 = 1.0, where the text shows a percentage.
  EXPECT_EQ(r.json.at("invalid_share"), "1.0");
  EXPECT_EQ(r.json.at("warnings"), "[{\"id\":\"no_valid_phase\",\"text\":\"no sample of the phase "
                                   "window holds a valid phase\"}]");
  EXPECT_EQ(r.text.at("phase minimum"), "none");
  f.phase.matrix = nullptr; // the destructor must not give back the samples
}

// The UTC cases cover the epoch, a negative count of seconds, a leap day and the largest signed
// 32-bit value.
TEST(ReportRows, TheTimeStampIsUtcWithLocalTimeBeside) {
  const struct {
    int64_t seconds;
    const char *utc;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1796698800, "2026-12-08T03:00:00Z"},
               {2147483647, "2038-01-19T03:14:07Z"}};
  for (const auto &c : cases)
    EXPECT_EQ(ferry::info::utc_time_text(c.seconds), c.utc);
  // Local time depends on the machine's zone, so only its shape is matched. The date may be either
  // of two days, the offset is any ±hh:mm, and the seconds stay 00.
  const std::string local = ferry::info::local_time_text(1796698800);
  EXPECT_TRUE(std::regex_match(local, std::regex(R"(2026-12-0[78]T\d\d:\d\d:00[+-]\d\d:\d\d)")))
      << local;
  ShownFile f;
  f.header.timestamp = 1796698800;
  const Report r(f);
  // rfind at position 0 returns 0 only when the text starts with the UTC part and the opening of
  // the local part.
  EXPECT_EQ(r.text.at("timestamp").rfind("2026-12-08 03:00:00 UTC (local 2026-12-0", 0), 0u)
      << r.text.at("timestamp");
  EXPECT_EQ(r.json.at("time_utc"), "\"2026-12-08T03:00:00Z\"");
  EXPECT_EQ(r.json.at("time_local"), "\"" + local + "\"");
}

// A window is flagged, and the flag explained, when it starts before the
// camera frame or ends past it; a frame of 0 x 0 is not known.
TEST(ReportRows, AWindowOutsideTheCameraFrameIsFlaggedAndExplained) {
  // A window is outside when x or y is negative, x + width exceeds the camera width, or y + height
  // exceeds the camera height. For example, 280 + 10 = 290 > 288 and 200 + 11 = 211 > 210, while 0
  // + 288 fits exactly. With a 0 x 0 frame, only a negative start is flagged.
  const struct {
    int16_t x, y, width, height, camera_width, camera_height;
    bool outside;
  } cases[] = {
      {100, 146, 32, 24, 288, 210, false}, {0, 0, 288, 210, 288, 210, false},
      {0, -5, 10, 10, 288, 210, true},     {280, 0, 10, 10, 288, 210, true},
      {0, 200, 10, 11, 288, 210, true},    {5, 5, 1000, 10, 0, 0, false},
      {-1, 0, 10, 10, 0, 0, true},
  };
  for (const auto &c : cases) {
    ShownFile f;
    f.phase = {0, c.x, c.y, c.width, c.height, nullptr};
    f.header.camera_width = c.camera_width;
    f.header.camera_height = c.camera_height;
    const Report r(f);
    EXPECT_EQ(r.json.at("window_outside_frame"), c.outside ? "true" : "false") << c.x << c.y;
    EXPECT_EQ(r.text.at("phase window").find("outside the camera frame") != std::string::npos,
              c.outside);
    EXPECT_EQ(r.json.at("warnings").find("window_outside_frame") != std::string::npos, c.outside);
  }
}

TEST(ReportRows, UnsquaredHdpDataIsExplained) {
  ShownFile f;
  // Type 3 gets a "warning" row and an "unsquared" JSON warning; type 4 gets no warning row.
  f.kind = ferry::info::FileKind::hdp;
  f.hdp_data_type = 3;
  const Report r(f);
  EXPECT_NE(r.text.at("warning").find("pixels that are not square"), std::string::npos);
  EXPECT_NE(r.json.at("warnings").find("\"id\":\"unsquared\""), std::string::npos);
  f.hdp_data_type = 4;
  EXPECT_EQ(Report(f).text.count("warning"), 0u);
}

TEST(PhaseStatistics, CountValidSamplesAndTheirRange) {
  // The 3 x 2 window covers only the first six entries, so 8 and 99 are ignored although size is
  // 8. PHASE_INVALID and PHASE_INVALID + 7 are invalid, which leaves -8, 16, INT32_MIN and 0.
  int32_t samples[8] = {-8, PHASE_INVALID, 16, PHASE_INVALID + 7, INT32_MIN, 0, 8, 99};
  phase_matrix m{8, 0, 0, 3, 2, samples}; // the window covers the first six
  const auto s = phase_statistics(m);
  EXPECT_EQ(s.samples, 6u);
  EXPECT_EQ(s.valid, 4u);
  EXPECT_EQ(s.minimum, INT32_MIN);
  EXPECT_EQ(s.maximum, 16);
  EXPECT_DOUBLE_EQ(s.mean, (-8.0 + 16 + INT32_MIN + 0) / 4);
  // The result is 64-bit because 16 - INT32_MIN overflows int32_t.
  EXPECT_EQ(s.peak_to_valley(), 16 - int64_t(INT32_MIN));
}

// Peak-to-valley and RMS about the mean, the same whether the samples come
// in one piece or many, and exact for a small spread far from zero.
TEST(PhaseStatistics, PeakToValleyAndRmsAboutTheMean) {
  // The cases check that invalid samples are skipped, that a spread of 2 around 1000000001 gives
  // an RMS of exactly 1, and that the extremes give mean -4.5 with peak-to-valley 2147483639 +
  // 2147483648 = 4294967287.
  const struct {
    std::vector<int32_t> samples;
    double mean, rms;
    int64_t pv;
  } cases[] = {
      {{1, 2, 3, 4}, 2.5, std::sqrt(1.25), 3},
      {{7, PHASE_INVALID, 7}, 7, 0, 0},
      {{1000000000, 1000000002, PHASE_INVALID + 1}, 1000000001, 1, 2},
      {{-2147483647 - 1, 2147483647 - 8}, -4.5, 2147483643.5, 4294967287LL},
  };
  for (const auto &c : cases) {
    ferry::info::PhaseTally whole, pieces;
    // whole takes every sample in one call and pieces takes one per call; both results must agree,
    // so the tally cannot depend on how the input is split.
    whole.add(c.samples.data(), c.samples.size());
    for (const int32_t &v : c.samples)
      pieces.add(&v, 1);
    for (const auto &s : {whole.result(), pieces.result()}) {
      EXPECT_DOUBLE_EQ(s.mean, c.mean);
      // The tolerance scales with the RMS, so the large fourth case gets a matching margin.
      EXPECT_NEAR(s.rms, c.rms, 1e-9 * (1 + c.rms));
      EXPECT_EQ(s.peak_to_valley(), c.pv);
      // samples counts every sample given, including invalid ones.
      EXPECT_EQ(s.samples, c.samples.size());
    }
  }
}

} // namespace
