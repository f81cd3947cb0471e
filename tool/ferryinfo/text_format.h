#pragma once
// printf-style text for ferryinfo's reports and messages.

#include <string>

namespace ferry::info {

// The text that printf would print, whole however long it is.
std::string format(const char *fmt, ...);

} // namespace ferry::info
