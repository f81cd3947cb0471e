#pragma once
// Two files compared: binary data files or HDP files in any pairing, read
// into the same records, so an HDP file and its conversion compare equal.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/ferryinfo/report.h"
#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

struct Comparison {
  Window first{}, second{};
  // Names of the header record's fields that differ ("prefix" for the
  // prefix record), in file order.
  std::vector<std::string> header_differences;
  // Samples are compared one for one when both windows have the same size.
  bool samples_compared = false;
  uint64_t samples = 0;
  uint64_t differing = 0;        // values differ, or valid in one file only
  uint64_t validity_differs = 0; // valid in one file only
  // The second file's phase minus the first's where both are valid (held
  // within the valid range of a phase sample), PHASE_INVALID elsewhere; and
  // its statistics.
  std::vector<int32_t> difference_samples;
  PhaseStatistics difference;

  bool same_window() const { return first == second; }
  bool equal() const {
    return same_window() && header_differences.empty() && samples_compared && differing == 0;
  }
  // The difference as a matrix over the first file's window, for a picture;
  // it points into difference_samples.
  phase_matrix difference_map() const;
};

// Both files must hold their samples (Samples::kept).
Comparison compare_files(const ShownFile &first, const ShownFile &second);

std::vector<ReportRow> comparison_rows(const std::string &first, const std::string &second,
                                       const Comparison &c);

} // namespace ferry::info
