/*
 * Builds the report of a loaded file as a list of rows. Each row holds a label, a line of text and
 * the JSON members that carry the same facts. report_rows fixes their order, and report_text and
 * report_json render that one list. The helpers in the anonymous namespace each make one row or a
 * group of rows from the header, the two windows and the phase statistics, and warnings adds what
 * the data needs explained. Text from the file passes through printable for the terminal and
 * json_text for the JSON, and times are written from the stored seconds with std::chrono.
 */
#include "tool/ferryinfo/report.h"
#include "tool/ferryinfo/text_format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ferry::info {

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// A text field up to its NUL or its end.
template <size_t N> std::string field_text(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte with no NUL still ends inside the
  // array.
  return std::string(field, strnlen(field, N));
}

// Printable bytes as they are, the others as \xNN, so a damaged text
// cannot upset the terminal.
std::string printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += c >= 0x20 && c <= 0x7E ? std::string(1, static_cast<char>(c)) : format("\\x%02X", c);
  return out;
}

// JSON has no NaN or infinity: such a value is null there.
Json json_number(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Floats with the digits a float has, so 0.6328f reads 0.6328 in the JSON.
Json json_float(float v) {
  // Printing nine significant digits and reading them back keeps the float's digits. Without it,
  // the dump would show the long tail that widening to double adds.
  return std::isfinite(v) ? Json(std::stod(format("%.9g", v))) : Json(nullptr);
}

// A window lies outside its camera frame when it starts before the frame's
// first row or column or ends past its last; a frame of 0 x 0 is not known.
bool outside_frame(const Window &w, const data_header &h) {
  if (w.x < 0 || w.y < 0)
    return true;
  const bool frame_known = h.camera_width > 0 && h.camera_height > 0;
  // The end is start plus size. In a 336-wide frame, x 310 with width 32 ends at 342 and is
  // outside, while x 304 ends at 336 and fits, since columns run 0 to 335.
  return frame_known && (w.x + w.width > h.camera_width || w.y + w.height > h.camera_height);
}

ReportRow format_row(const ShownFile &f) {
  // HDP files show only their format code; the layout fields are those of data files.
  if (f.kind == FileKind::hdp)
    return {"format", format("%d", f.hdp_format), {{"format", f.hdp_format}}};
  const data_file_layout &l = f.layout;
  return {"format",
          format("%d (magic number 0x%8.8X, %u-byte header)", l.header_format, l.magic_number,
                 l.header_size),
          {{"format", l.header_format},
           {"magic_number", format("0x%8.8X", l.magic_number)},
           {"header_size", l.header_size}}};
}

ReportRow phase_window_row(const Window &w, const data_header &h) {
  // An all-zero window counts as none, and a missing window is never reported outside the frame.
  if (w.absent())
    return {"phase window", "none", {{"phase_window", nullptr}, {"window_outside_frame", false}}};
  const bool outside = outside_frame(w, h);
  return {"phase window",
          w.text() + (outside ? ", outside the camera frame" : ""),
          {{"phase_window", w.json()}, {"window_outside_frame", outside}}};
}

ReportRow intensity_window_row(const intensity_matrix &m) {
  const Window w{m.x, m.y, m.width, m.height};
  // Only a zero window with no buckets is none; buckets with a zero window still print the window.
  if (w.absent() && m.n_buckets == 0)
    return {"intensity window", "none", {{"intensity_window", nullptr}}};
  Json members = w.json();
  members["n_buckets"] = m.n_buckets;
  return {"intensity window",
          w.text() + format(", %d buckets", m.n_buckets),
          {{"intensity_window", members}}};
}

ReportRow bytes_row(const char *label, const char *name, uint32_t bytes) {
  return {label, format("%u bytes", bytes), {{name, bytes}}};
}

// The time stamp in UTC, which is what the file stores, and in the local
// time of this machine with its offset; 0 stands for no date.
ReportRow timestamp_row(int32_t timestamp) {
  // A stored 0 gives null times in the JSON rather than the epoch's date.
  if (timestamp == 0)
    return {"timestamp",
            "none (0)",
            {{"timestamp", 0}, {"time_utc", nullptr}, {"time_local", nullptr}}};
  const std::string utc = utc_time_text(timestamp), local = local_time_text(timestamp);
  auto readable = [](std::string t) {
    std::replace(t.begin(), t.end(), 'T', ' ');
    return t;
  };
  // The first 19 characters are date and time, which drops the Z. The local text gets a blank at
  // that same place before its offset, as in YYYY-MM-DD HH:MM:SS +01:00.
  std::string text = readable(utc).substr(0, 19) + " UTC (";
  // When the system cannot tell local time, the text shows UTC and the seconds only, and
  // time_local is null.
  if (!local.empty())
    text += "local " + readable(local).insert(19, " ") + "; ";
  return {"timestamp",
          text + format("%d s)", timestamp),
          {{"timestamp", timestamp},
           {"time_utc", utc},
           {"time_local", local.empty() ? Json(nullptr) : Json(local)}}};
}

ReportRow text_row(const char *label, const char *name, const std::string &text) {
  return {label, printable(text), {{name, json_text(text)}}};
}

// Floats as people read them here, and with every digit a float has in
// the JSON.
ReportRow float_row(const char *name, float v) {
  return {name, format("%g", v), {{name, json_float(v)}}};
}

ReportRow phase_row(const char *label, const char *name, bool any, const std::string &text,
                    Json value) {
  // The value is moved in only when there are valid samples; otherwise the text reads none and the
  // member is null.
  return {label, any ? text : "none", {{name, any ? std::move(value) : Json(nullptr)}}};
}

void add_statistics(const PhaseStatistics &s, std::vector<ReportRow> &rows) {
  const uint64_t invalid = s.samples - s.valid;
  // The share is a fraction in JSON and a percentage in text. For example, 1000 samples with 950
  // valid give 50 invalid, share 0.05 and the text "50 (5.00%)". With no samples the share is 0
  // and no division happens.
  const double share = s.samples ? double(invalid) / double(s.samples) : 0.0;
  rows.push_back(
      {"valid samples",
       format("%llu of %llu", (unsigned long long)s.valid, (unsigned long long)s.samples),
       {{"phase_samples", s.samples}, {"valid_samples", s.valid}}});
  rows.push_back(
      {"invalid samples",
       s.samples ? format("%llu (%.2f%%)", (unsigned long long)invalid, 100 * share) : "0",
       {{"invalid_samples", invalid}, {"invalid_share", json_number(share)}}});
  // Minimum, maximum, mean and RMS hold 0 when no sample is valid, so their rows show none and
  // null instead of a zero that looks measured.
  const bool any = s.valid > 0;
  rows.push_back(
      phase_row("phase minimum", "phase_minimum", any, format("%d", s.minimum), s.minimum));
  rows.push_back(
      phase_row("phase maximum", "phase_maximum", any, format("%d", s.maximum), s.maximum));
  rows.push_back(
      phase_row("phase mean", "phase_mean", any, format("%.3f", s.mean), json_number(s.mean)));
  rows.push_back(phase_row("phase peak-to-valley", "phase_peak_to_valley", any,
                           format("%lld", (long long)s.peak_to_valley()), s.peak_to_valley()));
  rows.push_back(
      phase_row("phase RMS", "phase_rms", any, format("%.3f", s.rms), json_number(s.rms)));
}

// Each warning in one line that says what it means for the data.
std::vector<std::pair<std::string, std::string>> warnings(const ShownFile &f, const Window &w) {
  std::vector<std::pair<std::string, std::string>> out;
  const data_header &h = f.header;
  // Each check is independent, so one file can yield up to three warnings, in this order.
  if (f.kind == FileKind::hdp && f.hdp_data_type == 3)
    out.emplace_back("unsquared",
                     "unsquared phase data (HDP data type 3): the samples lie on a camera frame "
                     "of 336 x 210 pixels that are not square, so x and y differ in scale");
  // The ranges in the message are inclusive, so x 0 with width 32 reads x 0 to 31.
  if (!w.absent() && outside_frame(w, h))
    out.emplace_back(
        "window_outside_frame",
        format("the phase window covers x %d to %d, y %d to %d, outside the %d x %d camera "
               "frame; HDP windows count rows from the frame's bottom, so one taller than the "
               "frame above its origin starts at a negative y",
               w.x, w.x + w.width - 1, w.y, w.y + w.height - 1, h.camera_width, h.camera_height));
  // A window with no samples gets no warning here; only one with samples but none valid does.
  if (f.statistics.samples > 0 && f.statistics.valid == 0)
    out.emplace_back("no_valid_phase", "no sample of the phase window holds a valid phase");
  return out;
}

void add_warnings(const ShownFile &f, const Window &w, std::vector<ReportRow> &rows) {
  // The warnings member is an array even when empty, so the JSON always has it.
  Json list = Json::array();
  const auto found = warnings(f, w);
  for (const auto &[id, text] : found)
    list.push_back({{"id", id}, {"text", text}});
  if (found.empty()) {
    // An empty label keeps report_text from printing the row while report_json still gets the
    // member.
    rows.push_back({"", "", {{"warnings", list}}}); // no line of text
    return;
  }
  // Only the first warning row carries the array and the rest add text lines alone, so the member
  // is written once.
  rows.push_back({"warning", found[0].second, {{"warnings", list}}});
  for (size_t i = 1; i < found.size(); ++i)
    rows.push_back({"warning", found[i].second, {}});
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  // sys_days of the year_month_day counts days from the epoch, negative before 1970.
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}
      .time_since_epoch()
      .count();
}

std::string date_time_text(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds tp{std::chrono::seconds{seconds}};
  // floor rounds toward the earlier day, so -1 s lands on the previous day at 23:59:59 rather than
  // at a negative time of day.
  const sys_days day_point = floor<days>(tp);
  const year_month_day ymd{day_point};
  const hh_mm_ss hms{tp - day_point};
  return format("%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), (long long)hms.hours().count(),
                (long long)hms.minutes().count(), (long long)hms.seconds().count());
}

} // namespace

std::string Window::text() const {
  return format("%d x %d at (%d, %d)", width, height, x, y);
}

Json Window::json() const {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

std::string utc_time_text(int64_t seconds) {
  return date_time_text(seconds) + "Z";
}

// The local broken-down time, read back as if it were UTC, differs from
// the time stamp by the zone's offset; that needs no zone names, which
// the systems spell differently.
std::string local_time_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm *local = std::localtime(&t);
  if (!local)
    return "";
  // The local fields are read back as a UTC time, so as_utc minus the stored seconds is the zone's
  // offset at that instant, daylight saving included.
  const int64_t as_utc = days_from_civil(local->tm_year + 1900, unsigned(local->tm_mon + 1),
                                         unsigned(local->tm_mday)) *
                             86400 +
                         local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  const int64_t offset = as_utc - seconds;
  // The sign is taken apart before dividing, so an offset of -19800 s gives 330 minutes and
  // -05:30.
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return date_time_text(as_utc) + format("%c%02lld:%02lld", offset < 0 ? '-' : '+',
                                         (long long)(minutes / 60), (long long)(minutes % 60));
}

Json json_text(const std::string &bytes) {
  // dump throws type_error for bytes that are not valid UTF-8, which is the test here; valid text
  // is returned unchanged.
  try {
    (void)Json(bytes).dump();
    return bytes;
  } catch (const nlohmann::json::type_error &) {
    std::string utf8;
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        utf8 += char(c);
      } else {
        // Each byte above 0x7F becomes the two-byte UTF-8 form of the same Latin-1 code point, so
        // 0xE9 gives 0xC3 0xA9.
        utf8 += char(0xC0 | (c >> 6));
        utf8 += char(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }
}

std::vector<ReportRow> report_rows(const std::string &path, const ShownFile &f) {
  const data_header &h = f.header;
  const bool data_file = f.kind == FileKind::data_file;
  const Window phase{f.phase.x, f.phase.y, f.phase.width, f.phase.height};
  std::vector<ReportRow> rows;
  rows.push_back(text_row("file", "file", path));
  rows.push_back({"kind",
                  data_file ? "binary data file" : "HDP file",
                  {{"kind", data_file ? "data file" : "HDP file"}}});
  rows.push_back(format_row(f));
  rows.push_back({"camera frame",
                  format("%d x %d", h.camera_width, h.camera_height),
                  {{"camera_width", h.camera_width}, {"camera_height", h.camera_height}}});
  rows.push_back(phase_window_row(phase, h));
  // Array lengths exist only for data files, so HDP reports lack phase_bytes and intens_bytes in
  // both renderings.
  if (data_file)
    rows.push_back(bytes_row("phase array", "phase_bytes", f.layout.phase_bytes));
  rows.push_back(intensity_window_row(f.intensity));
  if (data_file)
    rows.push_back(bytes_row("intensity array", "intens_bytes", f.layout.intens_bytes));
  rows.push_back(timestamp_row(h.timestamp));
  rows.push_back(text_row("comment", "comment", field_text(h.comment)));
  rows.push_back(text_row("name", "name", field_text(h.text_at_258)));
  rows.push_back(float_row("f32_at_164", h.f32_at_164));
  rows.push_back(float_row("f32_at_168", h.f32_at_168));
  rows.push_back(float_row("f32_at_176", h.f32_at_176));
  rows.push_back(float_row("f32_at_184", h.f32_at_184));
  add_statistics(f.statistics, rows);
  add_warnings(f, phase, rows);
  return rows;
}

std::string report_text(const std::vector<ReportRow> &rows) {
  size_t width = 0;
  for (const ReportRow &r : rows)
    width = std::max(width, r.label.size());
  std::string out;
  for (const ReportRow &r : rows)
    if (!r.label.empty())
      out += r.label + ":" + std::string(width - r.label.size() + 1, ' ') + r.text + "\n";
  return out;
}

Json report_json(const std::vector<ReportRow> &rows, int status) {
  // Json is ordered_json, so schema and status lead and the members follow in row order; a name
  // met again overwrites its value in the first place.
  Json out = {{"schema", kJsonSchema}, {"status", status}};
  for (const ReportRow &r : rows)
    for (const auto &[name, value] : r.json)
      out[name] = value;
  return out;
}

Json failure_json(const std::string &path, const Failure &f) {
  // Starts with the same schema and status members as report_json, and the file name passes
  // through json_text like any other file text.
  return {{"schema", kJsonSchema},
          {"status", f.status},
          {"file", json_text(path)},
          {"error",
           {{"code", f.code}, {"name", u_error_name(f.code)}, {"reason", json_text(f.reason)}}}};
}

std::string json_line(const Json &object) {
  // dump with no indent writes one line and escapes control characters, so one object never spans
  // lines.
  return object.dump() + "\n";
}

} // namespace ferry::info
