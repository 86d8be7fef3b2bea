/*
 * Checks header names and values before they go on the wire, stopping at the first bad line.
 */
#include "base/src/http/http_request.hpp"

#include "base/src/json/scalar_text.hpp"

namespace zelto::http {

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

Status check_header_lines(const std::vector<HeaderLine>& headers) {
  for (const auto& line : headers) {
    if (!is_header_name(line.name)) {
      std::string text = "Invalid header name ";
      // The bad name is quoted as a JSON string and cut to its first 64 bytes.
      json::write_json_string(text, std::string_view(line.name).substr(0, 64));
      return fail(std::move(text));
    }
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (line.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("Invalid value for header " + line.name);
  }
  return {};
}

}  // namespace zelto::http
