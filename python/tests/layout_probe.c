/* Prints the C layout of the records the Python package passes to the
 * library: "record field offset size" for every field and "record - size"
 * for every record. The header record's fields come from the same list the
 * header is built from, so a field added there shows up here. */
#include <stddef.h>
#include <stdio.h>

#include "datafile/data_file.h"
#include "datafile/data_file_reader.h"
#include "datafile/matrix.h"

#define FIELD(record, field)                                                                       \
  printf("%s %s %zu %zu\n", #record, #field, offsetof(record, field), sizeof(((record *)0)->field))
#define RECORD(record) printf("%s - %zu\n", #record, sizeof(record))

int main(void) {
#define FERRY_HDR_FIELD(kind, name, offset, bytes) FIELD(data_header, name);
#include "datafile/header_fields.inc"
#undef FERRY_HDR_FIELD
  FIELD(data_prefix, prefix_code);
  FIELD(data_prefix, prefix_text);
  FIELD(data_prefix, prefix_value_1);
  FIELD(data_prefix, prefix_value_2);
  FIELD(data_prefix, prefix_value_3);
  FIELD(data_file_layout, magic_number);
  FIELD(data_file_layout, header_format);
  FIELD(data_file_layout, header_size);
  FIELD(data_file_layout, intens_bytes);
  FIELD(data_file_layout, phase_bytes);
  FIELD(window, x);
  FIELD(window, y);
  FIELD(window, width);
  FIELD(window, height);
  FIELD(phase_matrix, size);
  FIELD(phase_matrix, x);
  FIELD(phase_matrix, y);
  FIELD(phase_matrix, width);
  FIELD(phase_matrix, height);
  FIELD(phase_matrix, matrix);
  FIELD(intensity_matrix, size);
  FIELD(intensity_matrix, x);
  FIELD(intensity_matrix, y);
  FIELD(intensity_matrix, width);
  FIELD(intensity_matrix, height);
  FIELD(intensity_matrix, n_buckets);
  FIELD(intensity_matrix, aux);
  FIELD(intensity_matrix, matrix);
  RECORD(data_header);
  RECORD(data_prefix);
  RECORD(data_file_layout);
  RECORD(window);
  RECORD(phase_matrix);
  RECORD(intensity_matrix);
  return 0;
}
