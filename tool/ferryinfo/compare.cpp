/*
 * Compares two read files in three steps: the window each file's phase data covers, the header
 * record byte for byte field by field, and, when the windows have the same size, the phase samples
 * one for one. compare_files fills a Comparison, and compare_samples builds the per-sample
 * difference array and its statistics through PhaseTally. comparison_rows then turns the
 * Comparison into report rows, each with a text line and JSON members. difference_map lends that
 * difference array out as a phase_matrix without copying, so the Comparison must outlive the
 * matrix.
 */
#include "tool/ferryinfo/compare.h"
#include "tool/ferryinfo/text_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ferry::info {

namespace {

// Every field of the header record, by name, from the one list of fields.
struct HeaderField {
  const char *name;
  size_t offset, bytes;
};
// One entry per FERRY_HDR_FIELD line of the included list, in its order, so header_differences
// reports names in that order; only the bytes of each field are compared, never padding between
// fields.
constexpr HeaderField kHeaderFields[] = {
#define FERRY_HDR_FIELD(kind, name, offset, bytes)                                                 \
  {#name, offsetof(data_header, name), sizeof(data_header::name)},
#include "datafile/header_fields.inc"
#undef FERRY_HDR_FIELD
};

std::vector<std::string> header_differences(const ShownFile &a, const ShownFile &b) {
  std::vector<std::string> names;
  if (std::memcmp(&a.prefix, &b.prefix, sizeof a.prefix) != 0)
    names.emplace_back("prefix");
  const auto *ha = reinterpret_cast<const unsigned char *>(&a.header);
  const auto *hb = reinterpret_cast<const unsigned char *>(&b.header);
  for (const HeaderField &f : kHeaderFields)
    if (std::memcmp(ha + f.offset, hb + f.offset, f.bytes) != 0)
      names.emplace_back(f.name);
  return names;
}

// A difference of two valid samples, held within what a valid sample can
// be so that the picture and the statistics never take it for invalid.
int32_t held_difference(int32_t a, int32_t b) {
  // Subtracting in 64 bits cannot overflow: if b - a came to 2^31 it would be clamped to
  // PHASE_INVALID - 1, so a difference never equals the invalid marker.
  const int64_t d = int64_t(b) - a;
  return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, int64_t(PHASE_INVALID) - 1));
}

void compare_samples(const phase_matrix &a, const phase_matrix &b, Comparison &c) {
  // The caller has checked that both matrices exist and have equal width and height, so both are
  // indexed over the same count.
  c.samples = size_t(a.width) * size_t(a.height);
  c.difference_samples.resize(c.samples);
  for (size_t i = 0; i < c.samples; ++i) {
    const int32_t x = a.matrix[i], y = b.matrix[i];
    const bool vx = is_valid_phase(x), vy = is_valid_phase(y);
    // Two invalid samples count as the same whatever they hold; a sample valid in one file only
    // counts in both tallies.
    c.validity_differs += vx != vy;
    c.differing += vx != vy || (vx && x != y);
    // The difference is kept only where both are valid; every other position is marked invalid, so
    // the statistics cover just the samples valid in both files.
    c.difference_samples[i] = vx && vy ? held_difference(x, y) : PHASE_INVALID;
  }
  PhaseTally tally;
  tally.add(c.difference_samples.data(), c.difference_samples.size());
  c.difference = tally.result();
}

// Joins with ", " between names; an empty list gives an empty string.
std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

} // namespace

// The matrix borrows difference_samples, so it stays usable only while this Comparison lives and
// the vector is not resized; its matrix is null when samples were not compared. The size fields
// are narrowed to 16 bits.
phase_matrix Comparison::difference_map() const {
  phase_matrix m{};
  m.x = int16_t(first.x);
  m.y = int16_t(first.y);
  m.width = int16_t(first.width);
  m.height = int16_t(first.height);
  m.size = uint32_t(difference_samples.size());
  m.matrix =
      difference_samples.empty() ? nullptr : const_cast<int32_t *>(difference_samples.data());
  return m;
}

Comparison compare_files(const ShownFile &a, const ShownFile &b) {
  Comparison c;
  // The windows are recorded even when the samples end up not compared.
  c.first = {a.phase.x, a.phase.y, a.phase.width, a.phase.height};
  c.second = {b.phase.x, b.phase.y, b.phase.width, b.phase.height};
  c.header_differences = header_differences(a, b);
  // Positions are not checked here: same-sized windows at different origins are still compared
  // sample by sample, though equal() is then false.
  c.samples_compared = a.phase.matrix && b.phase.matrix && a.phase.width == b.phase.width &&
                       a.phase.height == b.phase.height;
  if (c.samples_compared)
    compare_samples(a.phase, b.phase, c);
  return c;
}

std::vector<ReportRow> comparison_rows(const std::string &first, const std::string &second,
                                       const Comparison &c) {
  std::vector<ReportRow> rows;
  rows.push_back({"first", first, {{"first", json_text(first)}}});
  rows.push_back({"second", second, {{"second", json_text(second)}}});
  rows.push_back({"result", c.equal() ? "equal" : "different", {{"equal", c.equal()}}});
  rows.push_back(
      {"windows",
       c.same_window() ? "same, " + c.first.text() : c.first.text() + " and " + c.second.text(),
       {{"same_window", c.same_window()},
        {"first_window", c.first.json()},
        {"second_window", c.second.json()}}});
  Json names = Json::array();
  for (const std::string &n : c.header_differences)
    names.push_back(n);
  rows.push_back(
      {"headers",
       c.header_differences.empty() ? "same" : "differ in " + joined(c.header_differences),
       {{"same_header", c.header_differences.empty()}, {"header_differences", names}}});
  // Without a sample comparison the report stops here, with no difference row.
  if (!c.samples_compared) {
    rows.push_back({"samples",
                    "not compared: the windows differ in size or a file holds no phase samples",
                    {{"samples_compared", false}}});
    return rows;
  }
  const PhaseStatistics &d = c.difference;
  // When no sample is valid in both files, the JSON difference member is null instead of a
  // statistics object.
  const bool any = d.valid > 0;
  rows.push_back(
      {"samples",
       format("%llu of %llu differ (%llu valid in one file only)", (unsigned long long)c.differing,
              (unsigned long long)c.samples, (unsigned long long)c.validity_differs),
       {{"samples_compared", true},
        {"samples", c.samples},
        {"differing_samples", c.differing},
        {"validity_differs", c.validity_differs}}});
  rows.push_back({"difference",
                  any ? format("second - first, over %llu samples valid in both: minimum %d, "
                               "maximum %d, mean %.3f, RMS %.3f, peak-to-valley %lld",
                               (unsigned long long)d.valid, d.minimum, d.maximum, d.mean, d.rms,
                               (long long)d.peak_to_valley())
                      : "none: no sample is valid in both files",
                  {{"difference", any ? Json{{"samples", d.valid},
                                             {"minimum", d.minimum},
                                             {"maximum", d.maximum},
                                             {"mean", d.mean},
                                             {"rms", d.rms},
                                             {"peak_to_valley", d.peak_to_valley()}}
                                      : Json(nullptr)}}});
  return rows;
}

} // namespace ferry::info
