#pragma once
// The message hook for callers that cannot take a variable argument list,
// such as a language binding: each message is formatted by the library and
// handed over as one finished text.

#include "ferry_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives one formatted message (a NUL-ended text; it may hold several
// lines, or part of one, as the library's callers split them).
typedef void (*u_msg_text_fn)(const char *text);

// Points the message hook at a formatter that passes every message to fn;
// a null fn puts the default hook (standard error) back. Like every hook,
// it is set before other threads use the library.
FERRY_API void u_msg_route_text(u_msg_text_fn fn);

#ifdef __cplusplus
}
#endif
