/*
 * Gives the library's built-in version text, and fills whichever number out-parameters are not
 * null.
 */
#include "base/version.h"

extern "C" const char *ferry_version(int *major, int *minor, int *patch) {
  if (major)
    *major = FERRY_VERSION_MAJOR;
  if (minor)
    *minor = FERRY_VERSION_MINOR;
  if (patch)
    *patch = FERRY_VERSION_PATCH;
  return FERRY_VERSION_STRING;
}
