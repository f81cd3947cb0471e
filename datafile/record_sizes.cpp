/*
 * Answers, by type name, with the size in bytes of each record type as this build compiled it, by
 * a linear search of a fixed name-to-size table; a null or unknown name gives 0.
 */
#include "datafile/record_sizes.h"

#include <string_view>

#include "datafile/data_file.h"
#include "datafile/data_file_reader.h"
#include "datafile/matrix.h"

namespace {

struct RecordSize {
  std::string_view name;
  size_t bytes;
};

constexpr RecordSize kRecordSizes[] = {
    {"data_header", sizeof(data_header)},           {"data_prefix", sizeof(data_prefix)},
    {"data_file_layout", sizeof(data_file_layout)}, {"phase_matrix", sizeof(phase_matrix)},
    {"intensity_matrix", sizeof(intensity_matrix)}, {"window", sizeof(window)},
};

} // namespace

extern "C" size_t ferry_record_size(const char *type_name) {
  // A null pointer is turned away here because comparing a string_view with a null C string is
  // undefined.
  if (!type_name)
    return 0;
  // Names must match whole, so "win" gives 0 rather than the size of "window".
  for (const RecordSize &r : kRecordSizes)
    if (r.name == type_name)
      return r.bytes;
  return 0;
}
