/*
 * Encodes values into URLs and reads them back out of request targets. Both decoders share
 * percent_decode and differ only in how they treat "+". To read a target, split_target_query cuts
 * off the query and parse_query splits it into pairs.
 */
#include "base/src/http/query_values.hpp"

#include "base/src/json/scalar_text.hpp"

namespace zelto::http {
namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode_component(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: 0xE9
    // gives 14 and 9, hence "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    }
  }
  return out;
}

namespace {

std::string percent_decode(std::string_view raw, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const char c = raw[at];
    if (plus_is_space && c == '+') {
      bytes += ' ';
      continue;
    }
    // Both digits must lie inside the text: "%41" becomes "A", while the "%4" ending "a%4" stays
    // as written.
    if (c == '%' && at + 2 < raw.size()) {
      const int high = hex_digit(raw[at + 1]);
      const int low = hex_digit(raw[at + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    bytes += c;
  }
  std::string text;
  text.reserve(bytes.size());
  // Repair waits until all bytes are decoded, because one character may span several escapes:
  // "%C3%A9" is valid UTF-8 only as a whole.
  json::append_repaired_utf8(text, bytes);
  return text;
}

}  // namespace

std::string decode_query_value(std::string_view raw) { return percent_decode(raw, true); }

std::string percent_decode_component(std::string_view raw) { return percent_decode(raw, false); }

std::string_view split_target_query(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// The names are views into `query`, so its text must outlive the pairs. Empty pieces count: "a=1&"
// gives "a" with "1" and then an empty name with an empty value.
std::vector<QueryPair> parse_query(std::string_view query) {
  std::vector<QueryPair> pairs;
  if (query.empty()) return pairs;
  for (;;) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      pairs.push_back({piece, std::string()});
    } else {
      // Decoding after the split keeps an escaped separator in its value: "a=b%26c" is one pair
      // with the value "b&c".
      pairs.push_back({piece.substr(0, equals), decode_query_value(piece.substr(equals + 1))});
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return pairs;
}

std::string url_with_query(std::string_view endpoint, std::initializer_list<QueryParameter> parameters) {
  std::string url(endpoint);
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    url += separator;
    url += name;
    url += '=';
    url += percent_encode_component(value);
    separator = '&';
  }
  return url;
}

}  // namespace zelto::http
