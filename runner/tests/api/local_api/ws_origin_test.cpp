/*
 * Checks the rules that decide, from the Origin and Host headers, whether a WebSocket request may
 * go on. The first two tests feed single header values to the checks for origin and host, from
 * tables of value and verdict. The last one builds whole requests, where both headers count
 * together and a repeated one is refused.
 */
#include "runner/src/api/local_api/ws_origin.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelto::local_api {
namespace {

namespace http = boost::beast::http;

// No Origin header, as a native client sends it, is allowed, but an empty one is refused. The
// scheme need not be http, any 127.x.x.x address counts as loopback, and the case of localhost
// doesn't matter.
TEST(WsOrigin, OnlyLoopbackPagesAndNativeClientsMayConnect) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {std::nullopt, true},
      {"http://localhost:5173", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1:4862", true},
      {"https://127.0.0.2", true},
      {"http://[::1]:1", true},
      {"chrome-extension://localhost", true},
      {"https://example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1evil.com", false},
      {"https://127.0.0.5.example.com:8443", false},
      {"http://[::1].evil.example", false},
      {"http://128.0.0.1", false},
      {"http://[::2]", false},
      // An origin is scheme, host and port; anything after it is refused.
      {"http://localhost/", false},
      {"http://localhost:5173/page", false},
      {"http://localhost?x", false},
      {"http://localhost#x", false},
      {"http://user@localhost", false},
      {"null", false},
      {"", false},
      {"localhost:5173", false},
      {"file:///tmp/page.html", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(is_allowed_ws_origin(origin), allowed) << origin.value_or("(none)");
  }
}

// Unlike an origin, a host has no scheme, and its port may be left out. If the colon is there, a
// port must follow, and nothing may come after that.
TEST(WsOrigin, OnlyLoopbackHostNamesMayBeAsked) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {std::nullopt, true},
      {"127.0.0.1:4862", true},
      {"127.0.0.1", true},
      {"LOCALHOST:4862", true},
      {"[::1]:4862", true},
      {"127.3.2.1:80", true},
      // A page on a name pointed at 127.0.0.1 asks under its own name.
      {"evil.example:4862", false},
      {"127.0.0.1.evil.example:4862", false},
      {"localhost.:4862", false},
      {"", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:4862:1", false},
      {"a@127.0.0.1:4862", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(is_allowed_ws_host(host), allowed) << host.value_or("(none)");
}

TEST(WsOrigin, HeadersGivenTwiceAreRefused) {
  const auto request = [](std::vector<std::pair<http::field, std::string_view>> headers) {
    http::request<http::string_body> out{http::verb::get, "/ws", 11};
    // insert adds a second field of the same name, where set would replace the first, so the
    // repeated headers below really are in the request twice.
    for (const auto& [name, value] : headers) out.insert(name, value);
    return out;
  };
  // With neither header there is nothing to refuse, the same as nullopt in the tables above.
  EXPECT_TRUE(has_allowed_origin_and_host(request({})));
  EXPECT_TRUE(has_allowed_origin_and_host(
      request({{http::field::host, "127.0.0.1:4862"}, {http::field::origin, "http://localhost:5173"}})));
  // Both copies are equal and would be allowed singly, so it is the repetition that gets the
  // request refused.
  EXPECT_FALSE(has_allowed_origin_and_host(
      request({{http::field::origin, "http://localhost:5173"}, {http::field::origin, "http://localhost:5173"}})));
  EXPECT_FALSE(has_allowed_origin_and_host(
      request({{http::field::host, "127.0.0.1:4862"}, {http::field::host, "127.0.0.1:4862"}})));
  EXPECT_FALSE(has_allowed_origin_and_host(request({{http::field::host, "evil.example"}})));
  EXPECT_FALSE(has_allowed_origin_and_host(request({{http::field::origin, "https://example.com"}})));
}

}  // namespace
}  // namespace zelto::local_api
