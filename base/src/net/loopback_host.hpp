// The one test of "this computer" that every address check of the program
// uses: browser origins and Host headers of the local API, token and
// sign-in addresses, relay and MCP addresses. It reads the host's whole text
// and never a URL parser's idea of its type, because a parser that reads
// "127.0.0.1.evil.example" as the address 127.0.0.1 would let any name that
// anyone can register pass as loopback.
#pragma once

#include <optional>
#include <string_view>

namespace zelto::net {

// True only for "localhost" in any letter case, for four plain decimal
// numbers 0 to 255 without leading zeros, dots between them, the first 127
// ("127.0.0.1", "127.9.8.7"), and for "[::1]". Everything else is false:
// "127.1", "2130706433", "0x7f.0.0.1", "0127.0.0.1", "localhost.",
// "[::ffff:127.0.0.1]", percent escapes, names that merely begin with one
// of these.
bool is_loopback_host(std::string_view host);

// `host [":" port]` with a host that is a bracketed IPv6 literal or holds no
// ":", and a port of one to five digits up to 65535; no user-info ("@")
// and nothing else.
struct HostAndPort {
  std::string_view host;
  std::optional<std::string_view> port;
};
std::optional<HostAndPort> split_host_and_port(std::string_view authority);

// `scheme "://" authority rest`: a scheme of a letter and then letters,
// digits, "+", "-" and "."; an authority as split_host_and_port reads it,
// ending at the first "/", "?" or "#"; `rest` is empty or begins with one
// of those three.
struct UrlHead {
  std::string_view scheme;
  HostAndPort authority;
  std::string_view rest;
};
std::optional<UrlHead> split_url_head(std::string_view url);

// A URL whose head splits as above and whose host is loopback, with any
// scheme, port and rest.
bool is_loopback_url(std::string_view url);

}  // namespace zelto::net
