/*
 * Decides whether a redirect address is the loopback callback by reading it the way a browser's
 * URL parser does, and picks the error and state out of a callback's query. The URL check works in
 * stages: strip the input, cut off scheme, user info, host and port, then bring host and path to
 * the form a URL would show and compare each with a constant. So different spellings of the one
 * address pass, and a part that can't be read refuses the whole text. The query functions look
 * only at what follows the first "?".
 */
#include "runner/src/state/sign_ins/callback_checks.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/src/http/query_values.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::sign_ins {
namespace {

constexpr std::string_view loopback_host = "127.0.0.1";
constexpr std::string_view callback_path = "/callback";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_slash(char c) { return c == '/' || c == '\\'; }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return text::ascii_lower(c) - 'a' + 10;
}

// The input as a URL parser reads it: leading and trailing C0 controls and
// spaces stripped, every tab and line break removed.
std::string prepared_input(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative, count as <= 0x20
  // and be stripped from the ends.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// One pass, so the output is not decoded again: "%31" becomes "1", but "%2531" becomes "%31". A
// "%" without two hex digits after it stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The domain's ASCII form by UTS #46 as URLs use it (non-transitional, no
// STD3 rules, hyphens and lengths unchecked); none when it is not valid.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII without "xn--" needs only lowering, so ICU is left out for a host such as
  // 127.0.0.1. A name with "xn--" anywhere goes on to ICU, which checks the encoded label.
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower = domain;
    std::transform(lower.begin(), lower.end(), lower.begin(), text::ascii_lower);
    if (lower.find("xn--") == std::string::npos) return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                     out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Gives at least one part, so callers may use back(): an empty host yields one empty part, and
// "1." yields "1" and an empty one. The parts point into the host's bytes and must not outlive
// them.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    host.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // With the prefix gone nothing need be left: "0x" reads as 0. A lone "0" stays decimal, "010" is
  // 8, and "08" is refused because 8 is no octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // The cap of 2^40 lies above the largest limit, 2^32, and is low enough that the next multiply
  // by 16 can't overflow 64 bits, however long the part is.
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex_digit(c)) digit = hex_value(c);
    if (radix != 16 && is_ascii_digit(c) && c - '0' < radix) digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Anything this large fails the range checks anyway.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

// The host as a URL shows it, for an ASCII domain; none when it fails.
std::optional<std::string> serialized_host(const std::string& domain) {
  if (!ends_in_a_number(domain)) return domain;
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2 || segment.size() > 6) return false;
  const std::string lower = text::ascii_lowered(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path of a special URL with dot segments resolved, "\" read as "/".
// Characters that a URL would percent-encode never occur in the one path
// accepted, so they are kept as they are.
std::string resolved_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return "/";
  // The path starts with a slash here; each segment follows one.
  path.remove_prefix(1);
  for (;;) {
    const auto end = std::find_if(path.begin(), path.end(), is_slash);
    const std::string_view segment(path.data(), static_cast<std::size_t>(end - path.begin()));
    const bool last = end == path.end();
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to take away and is dropped. As the last segment it leaves
      // an empty one, which keeps the closing slash: "/callback/.." becomes "/", while
      // "/a/../callback" becomes "/callback".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(segment);
    }
    if (last) break;
    path.remove_prefix(segment.size() + 1);
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

bool is_loopback_callback_url(std::string_view text) {
  const std::string input = prepared_input(text);
  std::string_view rest(input);
  // The scheme: a letter, then letters, digits, "+", "-", "."; only "http"
  // can pass, so any other ends the check.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0])) return false;
  std::string scheme(rest.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), text::ascii_lower);
  if (scheme != "http") return false;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);

  const auto authority_end = std::find_if(rest.begin(), rest.end(), [](char c) { return is_slash(c) || c == '?' || c == '#'; });
  std::string_view authority(rest.data(), static_cast<std::size_t>(authority_end - rest.begin()));
  std::string_view after = rest.substr(authority.size());

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    // An empty user name and no password: nothing, or a lone ":".
    if (!user_info.empty() && user_info != ":") return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == '[') return false;
  const std::size_t port_colon = authority.find(':');
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return false;
  if (port_colon == std::string_view::npos) return false;
  const std::string_view port_text = authority.substr(port_colon + 1);
  // No digits is no port; a default port is dropped.
  if (port_text.empty() || !std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return false;
  // Leading zeros are fine: "0080" is 80 and refused as the default. The cap of 2^20 stays over
  // 65535, so a long run of digits can't wrap round into range.
  std::uint64_t port = 0;
  for (const char c : port_text) port = std::min<std::uint64_t>(port * 10 + static_cast<std::uint64_t>(c - '0'), 1 << 20);
  if (port > 65535 || port == 80) return false;

  // Decode first, then map, then read as IPv4: an escaped or full-width digit has to be a plain
  // one before serialized_host looks at the numbers.
  const auto domain = domain_to_ascii(percent_decoded(host_text));
  if (!domain) return false;
  const auto host = serialized_host(*domain);
  if (!host || *host != loopback_host) return false;

  const auto path_end = std::find_if(after.begin(), after.end(), [](char c) { return c == '?' || c == '#'; });
  if (path_end != after.end()) return false;  // a query or a fragment, even an empty one
  return resolved_path(after) == callback_path;
}

// The key is the piece up to its first "=", or the whole piece without one, so "error" and
// "error=x" match while "errors=x" doesn't.
bool callback_has_error(std::string_view text) {
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = text.substr(question + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, piece.find('=')) == "error") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> query_state(std::string_view text) {
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = text.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> state;
  for (http::QueryPair& pair : http::parse_query(query)) {
    if (pair.name == "state") state = std::move(pair.value);
  }
  return state;
}

bool carries_own_state(std::string_view text, std::string_view expected) {
  const std::optional<std::string> state = query_state(text);
  // Without the test for empty, an empty state would match an empty `expected`: equal sizes and no
  // bytes to compare.
  if (!state || expected.empty()) return false;
  // Bits are only ever added to `difference`, so unequal sizes, noted here, can't be undone by the
  // loop: "ab" against "abc" agrees in both compared bytes and still fails.
  unsigned char difference = state->size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::min(state->size(), expected.size()); ++i)
    difference |= static_cast<unsigned char>((*state)[i] ^ expected[i]);
  return difference == 0;
}

}  // namespace zelto::sign_ins
