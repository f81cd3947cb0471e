#pragma once
// Which version of the library a program runs with. The headers carry the
// version they belong to (FERRY_VERSION_MAJOR, _MINOR, _PATCH and
// FERRY_VERSION_STRING); a host of the shared library compares them with
// ferry_version() to tell a library of another version from its own.

#include "ferry_export.h"
#include "ferry_version.h"

#ifdef __cplusplus
extern "C" {
#endif

// The running library's version as "MAJOR.MINOR.PATCH"; its three numbers go
// to whichever of major, minor and patch is not null.
FERRY_API const char *ferry_version(int *major, int *minor, int *patch);

#ifdef __cplusplus
}
#endif
