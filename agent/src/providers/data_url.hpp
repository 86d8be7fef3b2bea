// Images as the OpenAI-style APIs take them: an RFC 2397 data URL that
// carries the stored Base64 text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

// "data:{mime_type};base64,{data}", written into one buffer of its final size
// (the data may be megabytes).
inline std::string image_data_url(std::string_view mime_type, std::string_view data) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64,";
  std::string url;
  url.reserve(kScheme.size() + mime_type.size() + kBase64.size() + data.size());
  url.append(kScheme).append(mime_type).append(kBase64).append(data);
  return url;
}

}  // namespace zelto::agent
