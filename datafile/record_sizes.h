#pragma once
// The sizes of the records that the library's data file calls take, as the
// library was compiled. A language binding that lays the records out on its
// own compares them with its own before its first call.

#include <stddef.h>

#include "ferry_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of the record of that type name ("data_header", "data_prefix",
// "data_file_layout", "phase_matrix", "intensity_matrix", "window"), or 0
// for any other name.
FERRY_API size_t ferry_record_size(const char *type_name);

#ifdef __cplusplus
}
#endif
