/*
 * Decides from the text alone whether a host or URL names this machine; no name is ever resolved.
 * is_loopback_url cuts the URL with split_url_head, which passes the authority to
 * split_host_and_port, and the resulting host goes to is_loopback_host. Input that does not parse
 * yields nullopt, or false from the yes-or-no checks.
 */
#include "base/src/net/loopback_host.hpp"

#include <algorithm>
#include <cstddef>

#include "base/src/text/ascii_case.hpp"

namespace zelto::net {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One to three digits, no leading zero unless it is "0" itself, at most 255.
std::optional<unsigned> dotted_quad_part(std::string_view part) {
  if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
  // Some parsers read a leading zero as octal, so "010" could mean 8 or 10; such parts are
  // refused.
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : part) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 255) return std::nullopt;
  return value;
}

bool is_loopback_dotted_quad(std::string_view host) {
  for (int index = 0; index < 4; ++index) {
    const std::size_t dot = host.find('.');
    const bool last = index == 3;
    // The first three parts must end in a dot and the fourth must not. "127.1" stops at the second
    // part, "127.0.0.1.5" at the fourth.
    if (last != (dot == std::string_view::npos)) return false;
    const std::optional<unsigned> value = dotted_quad_part(host.substr(0, dot));
    if (!value || (index == 0 && *value != 127)) return false;
    if (!last) host.remove_prefix(dot + 1);
  }
  return true;
}

bool is_valid_port(std::string_view port) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range test.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
  unsigned value = 0;
  for (const char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 65535;
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_letter(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // IPv6 is compared with its brackets, which split_host_and_port keeps, and only in this
  // spelling.
  return text::equal_ignoring_ascii_case(host, "localhost") || host == "[::1]" || is_loopback_dotted_quad(host);
}

std::optional<HostAndPort> split_host_and_port(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::size_t host_end = 0;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_end = close + 1;
  } else {
    // npos is the largest size_t, so without a colon the minimum is the whole length.
    host_end = std::min(authority.find(':'), authority.size());
  }
  HostAndPort split{authority.substr(0, host_end), std::nullopt};
  const std::string_view after = authority.substr(host_end);
  if (after.empty()) return split;
  // Refuses "localhost:" with its empty port and "[::1]x" with text after the bracket.
  if (after.front() != ':' || !is_valid_port(after.substr(1))) return std::nullopt;
  split.port = after.substr(1);
  return split;
}

std::optional<UrlHead> split_url_head(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || !is_scheme(url.substr(0, separator))) return std::nullopt;
  const std::string_view after_scheme = url.substr(separator + 3);
  const std::size_t authority_end = std::min(after_scheme.find_first_of("/?#"), after_scheme.size());
  const std::optional<HostAndPort> authority = split_host_and_port(after_scheme.substr(0, authority_end));
  if (!authority) return std::nullopt;
  return UrlHead{url.substr(0, separator), *authority, after_scheme.substr(authority_end)};
}

bool is_loopback_url(std::string_view url) {
  const std::optional<UrlHead> head = split_url_head(url);
  return head && is_loopback_host(head->authority.host);
}

}  // namespace zelto::net
