// Fuzz entry point of the JSON Schema compiler and validator: a JSON text
// that compiles as a schema is then validated against itself.
#include <cstdint>
#include <string_view>

#include "base/src/json/parse.hpp"
#include "base/src/json_schema/validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto schema = zelto::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema.ok()) return 0;
  auto validator = zelto::json_schema::Validator::compile(*schema);
  if (!validator.ok()) return 0;
  (void)validator->validate(*schema);
  return 0;
}
