// Fuzz entry point of the Base64 readers: decoding is strict, so a text
// that decodes is exactly the encoding of what it decodes to.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/src/base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using zelto::Base64;
  for (const Base64 form : {Base64::standard, Base64::standard_unpadded, Base64::url_safe, Base64::url_safe_unpadded}) {
    const auto bytes = zelto::decode_base64(text, form);
    if (bytes && zelto::encode_base64(*bytes, form) != text) std::abort();
  }
  auto url = zelto::decode_base64url(text);
  if (url.ok()) {
    std::string_view unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
    if (zelto::encode_base64url(url.bytes) != unpadded) std::abort();
  }
  return 0;
}
