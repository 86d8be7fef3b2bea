// Fuzz entry point of the JSON parser: any bytes either parse or are
// refused, and what parses writes back as text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zelto::json::parse(text);
  if (!value.ok()) return 0;
  auto again = zelto::json::parse(zelto::json::write_compact(*value));
  if (!again.ok() || !(*again == *value)) std::abort();
  return 0;
}
