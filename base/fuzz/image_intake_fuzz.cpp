// Fuzz entry point of the image intake: the header check a file reader
// makes first, then the whole intake, over any bytes.
#include <cstdint>
#include <string_view>

#include "base/src/images/image_header.hpp"
#include "base/src/images/image_intake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)zelto::images::check_image_header(bytes.substr(0, zelto::images::kImageHeaderBytes), size);
  (void)zelto::images::prepare_image(bytes);
  return 0;
}
