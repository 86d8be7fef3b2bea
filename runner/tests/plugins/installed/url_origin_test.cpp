// The origin a saved sign-in is bound to.
#include "runner/src/plugins/installed/url_origin.hpp"

#include <gtest/gtest.h>

namespace zelto::installed {
namespace {

TEST(UrlOrigin, Table) {
  struct Case {
    std::string_view url;
    std::string_view origin;
  };
  // A port is dropped when it is the scheme's default: 443 goes from https but stays on http. Case
  // is lowered, user info and path fall away, and 0:0:0:0:0:0:0:1 shortens to ::1. The foo scheme
  // gives the text "null", while text that is no URL comes back unchanged.
  const Case cases[] = {
      {"https://x.example:443/a", "https://x.example"},
      {"https://x.example/a/b?q=1#f", "https://x.example"},
      {"https://x.example:8443/mcp", "https://x.example:8443"},
      {"http://x.example:80/", "http://x.example"},
      {"http://x.example:443/", "http://x.example:443"},
      {"HTTPS://MCP.Example.COM/sse", "https://mcp.example.com"},
      {"https://user:pw@x.example/", "https://x.example"},
      {"http://127.0.0.1:3000/mcp", "http://127.0.0.1:3000"},
      {"http://[::1]:8080/mcp", "http://[::1]:8080"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
      {"http://[FE80::A]/", "http://[fe80::a]"},
      {"https://x.example:/a", "https://x.example"},
      {"foo://x.example/a", "null"},
      {"${HOST}/mcp", "${HOST}/mcp"},
      {"https://${HOST}/mcp", "https://${HOST}/mcp"},  // an unfilled reference is no host
      {"not a url", "not a url"},
      {"", ""},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing row by its URL.
  for (const Case& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace zelto::installed
