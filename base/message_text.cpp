#include "base/message_text.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/hooks.h"

namespace {

// Atomic so that a message of another thread meets either the old or the
// new receiver, never a torn pointer.
std::atomic<u_msg_text_fn> text_receiver{nullptr};

int forward_text(const char *format, ...) {
  const u_msg_text_fn receiver = text_receiver.load();
  if (!receiver)
    return 0;
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    receiver(small);
    return 0;
  }
  // A long listing: formatted again into a buffer of its full length, so
  // nothing is cut.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  receiver(text.c_str());
  return 0;
}

} // namespace

extern "C" void u_msg_route_text(u_msg_text_fn fn) {
  text_receiver.store(fn);
  u_msg_hook = fn ? forward_text : u_msg_stderr;
}
