#pragma once
// The file ferryinfo shows: a binary data file or an HDP file, read into
// the records the conversion uses, and the statistics of its phase samples.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/data_file_reader.h"
#include "datafile/matrix.h"

namespace ferry::info {

enum class FileKind { data_file, hdp };

struct PhaseStatistics {
  uint64_t samples = 0; // width x height of the phase window
  uint64_t valid = 0;
  int32_t minimum = 0; // of the valid samples; 0 when there are none
  int32_t maximum = 0;
  double mean = 0;
  double rms = 0; // root mean square about the mean
  int64_t peak_to_valley() const { return int64_t(maximum) - minimum; }
};

// A sample of PHASE_INVALID or above has no valid phase.
inline bool is_valid_phase(int32_t sample) {
  return sample < PHASE_INVALID;
}

// Which build of the statistics loop a tally runs: the fastest this
// processor has, or the one for every x86-64 processor (the tests check
// the two against each other).
enum class TallyLoop { fastest, baseline };

// Statistics gathered over samples handed in any number of pieces, in
// exact integer sums: the same figures whatever the pieces and the loop.
class PhaseTally {
public:
  explicit PhaseTally(TallyLoop loop = TallyLoop::fastest) : loop_(loop) {}
  void add(const int32_t *samples, size_t count);
  // Samples as a binary data file stores them: big-endian.
  void add_big_endian(const uint32_t *samples, size_t count);
  PhaseStatistics result() const;

private:
  template <typename Sample, int32_t (*load)(Sample)>
  void add_samples(const Sample *samples, size_t count);
  TallyLoop loop_;
  uint64_t samples_ = 0, valid_ = 0;
  bool has_origin_ = false;
  int32_t origin_ = 0, lo_ = 0, hi_ = 0;
  // About the origin (the first valid sample): each difference is below
  // 2^32, its square below 2^64, so their sums fit these widths for any
  // window of 16-bit sides.
  int64_t sum_ = 0;
  unsigned __int128 squares_ = 0;
};

// Over the samples of the phase window; none without a buffer.
PhaseStatistics phase_statistics(const phase_matrix &phase);

// The first bytes of a file, as far as it has them: what tells its kind,
// and what a report of a failure names.
struct LeadBytes {
  std::vector<uint8_t> bytes;
  int64_t file_size = -1;
};

struct ShownFile {
  FileKind kind = FileKind::data_file;
  int hdp_format = 0;    // HDP files: the format code, 2 or 3
  int hdp_data_type = 0; // HDP files: 3 unsquared or 4 phase data
  LeadBytes lead;
  data_file_layout layout{}; // binary data files
  data_prefix prefix{};
  data_header header{}; // HDP files: the record the conversion fills
  intensity_matrix intensity{};
  phase_matrix phase{}; // window always; samples when they were kept
  PhaseStatistics statistics;
  std::string reader_message; // the last line a reader printed, if any

  ShownFile() = default;
  ShownFile(const ShownFile &) = delete;
  ShownFile &operator=(const ShownFile &) = delete;
  ~ShownFile();
};

// What a reading keeps of the phase samples: only their statistics (a
// data file's phase array is then read in pieces and never held whole), or
// the samples themselves, for a picture or a comparison.
enum class Samples { statistics_only, kept };

// Reads path as a binary data file when its first byte is the first byte
// of every data file's magic number (0x88), else as an HDP file; the
// reader's result code. The readers' own messages are not printed but
// kept in the record: the report or the explanation of a failure tells
// them again with the file's name.
u_err_t load_shown_file(const char *path, ShownFile &file, Samples samples);

// The first `count` bytes and the size of the file; false when it cannot
// be opened (errno tells why).
bool read_lead_bytes(const char *path, size_t count, LeadBytes &lead);

// A big-endian number of the lead bytes, 0 past their end.
uint32_t lead_be(const LeadBytes &lead, size_t offset, size_t width);

} // namespace ferry::info
