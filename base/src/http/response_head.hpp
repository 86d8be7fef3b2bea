// The status line and headers of an HTTP response.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/text/ascii_case.hpp"

namespace zelto::http {

// Orders header names ignoring ASCII case, so lookups find "Retry-After" as
// "retry-after".
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return text::ascii_lower(x) < text::ascii_lower(y);
    });
  }
};

// Header name to value; values are raw bytes as received, one per name.
using ResponseHeaders = std::map<std::string, std::string, HeaderNameLess>;

struct ResponseHead {
  std::uint16_t status = 0;
  ResponseHeaders headers;

  // The value of the header `name` (any case), if present.
  std::optional<std::string_view> header(std::string_view name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

}  // namespace zelto::http
