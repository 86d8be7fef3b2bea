// The key header of the OpenAI-style APIs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/http/http_request.hpp"

namespace zelto::agent {

// Appends "Authorization: Bearer {key}"; nothing for an empty key, so a
// keyless local server gets no empty credential.
inline void add_bearer_authorization(std::vector<http::HeaderLine>& lines, std::string_view key) {
  if (!key.empty()) lines.push_back({"Authorization", "Bearer " + std::string(key)});
}

}  // namespace zelto::agent
