/*
 * Sizes the text with a first vsnprintf pass, then prints it through a copied argument list.
 */
#include "tool/ferryinfo/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace ferry::info {

std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  // A negative length means a format error; the text is then empty.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

} // namespace ferry::info
