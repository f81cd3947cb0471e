#pragma once
// Why a file cannot be shown, in words a user understands, with the error
// catalogue's name beside them, and the exit status that goes with it.

#include <string>

#include "base/errors.h"
#include "tool/ferryinfo/ferryinfo.h"
#include "tool/ferryinfo/shown_file.h"

namespace ferry::info {

struct Failure {
  int status = FERRYINFO_OK;
  u_err_t code = ERR_NONE; // none: the reason alone
  std::string reason;      // a phrase that names the file; no line end
};

// Whether path names a regular file that can be opened for reading: a
// failure of status FERRYINFO_NO_INPUT when it
// does not, else status FERRYINFO_OK.
Failure check_input(const char *path);

// Why reading the file failed with `code`, told from its first bytes, its
// size and what the reader said.
Failure explain_read_failure(const char *path, const ShownFile &file, u_err_t code);

// The picture could not be written to `png`; `sys_error` is the errno of
// the failed opening, if any.
Failure explain_write_failure(const std::string &png, u_err_t code, int sys_error);

// The lines of a failure on standard error: the "Unable to show" line of
// the file, then the reason and the catalogue's name (if any).
std::string failure_text(const std::string &path, const Failure &failure);

// "the bytes 23 20 66 65 ("# fe")": up to eight first bytes, in hex and
// as text where they are printable.
std::string describe_first_bytes(const LeadBytes &lead);

} // namespace ferry::info
