// An outgoing HTTP request, as the caller wants it on the wire.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::http {

struct HeaderLine {
  std::string name;
  std::string value;
  friend bool operator==(const HeaderLine&, const HeaderLine&) = default;
};

// Exactly these header lines go out, in this order, with only Host and (for a
// request with a body) Content-Length added; a name given twice goes out
// twice.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HeaderLine> headers;
  // Sent with a Content-Length; a GET or HEAD without a body sends none.
  std::optional<std::string> body;
  // Limits the whole transfer: connecting, sending and reading every byte of
  // the response.
  std::optional<std::chrono::milliseconds> timeout;

  // Appends a line; an existing line of the same name stays.
  void add_header(std::string name, std::string value) {
    headers.push_back(HeaderLine{std::move(name), std::move(value)});
  }
};

// An RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool is_header_name(std::string_view name);

// Fails, naming the header but never its value, when a name is not a token
// or a value holds CR, LF or NUL.
Status check_header_lines(const std::vector<HeaderLine>& headers);

}  // namespace zelto::http
