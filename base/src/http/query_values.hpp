// Query strings of URLs this program builds and of the requests its
// loopback listeners answer: values percent-encoded byte by byte, and the
// lenient reading browsers' redirects need.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::http {

// A-Z, a-z, 0-9, "-", ".", "_" and "~" stay; every other byte becomes %XX
// with upper-case hex digits (a space is "%20", never "+").
std::string percent_encode_component(std::string_view value);

// "+" is a space, "%" and two hex digits (either case) the byte they name,
// any other "%" stays as it is; the bytes are then read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
std::string decode_query_value(std::string_view raw);

// The same without the form rule: "+" stays a plus sign.
std::string percent_decode_component(std::string_view raw);

// The part of a request target after its first "?"; empty without one.
std::string_view split_target_query(std::string_view target);

struct QueryPair {
  std::string_view name;  // as written: neither decoded nor folded
  std::string value;      // decoded
};

// The query split at every "&", each piece at its first "="; a piece
// without "=" is a name with an empty value.
std::vector<QueryPair> parse_query(std::string_view query);

using QueryParameter = std::pair<std::string_view, std::string_view>;

// "{endpoint}?name=value&…" with every value encoded and the names as they
// stand, in the given order.
std::string url_with_query(std::string_view endpoint, std::initializer_list<QueryParameter> parameters);

}  // namespace zelto::http
