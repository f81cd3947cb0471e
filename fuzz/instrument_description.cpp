// Feeds arbitrary bytes to the instrument description reader, as the
// simulated bridge library reads FERRY_SIM_INSTRUMENT. Every input must
// end in a whole description or in one message of one line that names the
// file; nothing else (no crash, no exception, no hang).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "sim/description/instrument_description.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput)
    return 0;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ferry::sim::DescriptionResult result = ferry::sim::parse_description(text, "fuzz.toml");
  if (const auto *error = std::get_if<ferry::sim::DescriptionError>(&result)) {
    const std::string &message = error->message;
    if (message.rfind("fuzz.toml:", 0) != 0 || message.find('\n') != std::string::npos)
      std::abort();
    return 0;
  }
  const auto &desc = std::get<ferry::sim::InstrumentDesc>(result);
  for (const ferry::sim::NodeDesc &node : desc.nodes)
    if (node.id < 1 || node.id > 127)
      std::abort();
  return 0;
}
