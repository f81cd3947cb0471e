#pragma once
// What ferryinfo prints about a file: one list of rows, rendered either as
// aligned "name: value" lines for people or as one JSON object for
// scripts, so that both always carry the same facts. The JSON members and
// their meaning are listed in docs/ferryinfo.md; members are only ever
// added, and kJsonSchema counts the additions.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tool/ferryinfo/failure.h"
#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

using Json = nlohmann::ordered_json;

inline constexpr int kJsonSchema = 1;

// A window of a file, as the report shows it.
struct Window {
  int x, y, width, height;
  bool absent() const { return x == 0 && y == 0 && width == 0 && height == 0; }
  std::string text() const; // "32 x 24 at (100, 146)"
  Json json() const;
  bool operator==(const Window &) const = default;
};

// One line of the report: its label and text, and the JSON members (name,
// value) that carry the same facts.
struct ReportRow {
  std::string label;
  std::string text;
  std::vector<std::pair<std::string, Json>> json;
};

std::vector<ReportRow> report_rows(const std::string &path, const ShownFile &file);

// "label:" padded to the longest label, a blank and the text, per row.
std::string report_text(const std::vector<ReportRow> &rows);

// One object with the schema, the status and every row's members in order.
Json report_json(const std::vector<ReportRow> &rows, int status = 0);

// The object of a file that could not be shown.
Json failure_json(const std::string &path, const Failure &failure);

// One JSON object on one line, and its line end.
std::string json_line(const Json &object);

// Bytes as a JSON text: UTF-8 as it is; any other byte sequence taken as
// Latin-1, so that every byte of a file's header survives as a character.
Json json_text(const std::string &bytes);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ", and in local time with the
// zone's offset ("YYYY-MM-DDTHH:MM:SS+01:00"); empty when the system
// cannot tell local time.
std::string utc_time_text(int64_t seconds);
std::string local_time_text(int64_t seconds);

} // namespace ferry::info
