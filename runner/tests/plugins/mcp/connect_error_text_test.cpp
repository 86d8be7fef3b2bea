// The one sentence of a failed HTTP connection, and the reading of token
// refresh answers in their two forms.
#include "runner/src/plugins/mcp/connect_error_text.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "runner/src/plugins/mcp/refresh_response.hpp"

namespace zelto::mcp {
namespace {

// Runs two text functions through tables of input and expected output. describe_connect_error
// takes the raw error and the server's URL and gives the one sentence a user sees;
// parse_refresh_response takes a token endpoint's body and gives a JSON value, or nothing when it
// can read neither form. The rows share no state, so a row can be added or moved freely, and a
// failing check prints the input it came from.
TEST(DescribeConnectError, NamesTheServerAndJudgesTheText) {
  // Expected only where the URL's path ends in /sse, with or without slashes after it; /ssex gets
  // the plain sentence.
  const std::string hint =
      ". Zelto speaks MCP's streamable HTTP; a server that offers it too usually has it at /mcp rather than /sse.";
  struct Case {
    std::string error, url, expected;
  };
  // The URL inside an error is cut down to its origin, so the query k=1 is gone from the expected
  // text. Port 443 is dropped as the default of https, while 8443 stays. A URL without a usable
  // host, such as the mailto one, is called "the server".
  for (const Case& c : std::vector<Case>{
           {"error sending request for url (https://h.example/mcp?k=1)", "https://h.example/mcp?k=1",
            "Could not connect to https://h.example: error sending request for url (https://h.example)"},
           {"refused", "https://h.example:443/x", "Could not connect to https://h.example: refused"},
           {"refused", "https://h.example:8443/x", "Could not connect to https://h.example:8443: refused"},
           // The parser writes the URL back normalised: that form is replaced too.
           {"at https://h.example/a/b", "https://h.example/a/./b", "Could not connect to https://h.example: at https://h.example"},
           {"refused", "http://127.0.0.1:9/sse", "Could not connect to http://127.0.0.1:9: refused" + hint},
           {"refused", "http://127.0.0.1:9/sse/", "Could not connect to http://127.0.0.1:9: refused" + hint},
           {"refused", "http://127.0.0.1:9/sse//", "Could not connect to http://127.0.0.1:9: refused" + hint},
           {"refused", "http://127.0.0.1:9/ssex", "Could not connect to http://127.0.0.1:9: refused"},
           {"HTTP status 401 at https://h.example/mcp", "https://h.example/mcp",
            "https://h.example refused the credentials. Sign in again."},
           {"error sending request for url (http://127.0.0.1:401/mcp)", "http://127.0.0.1:401/mcp",
            "http://127.0.0.1:401 refused the credentials. Sign in again."},
           {"UNAUTHORIZED", "https://h.example/mcp", "https://h.example refused the credentials. Sign in again."},
           {"Auth Required by the server", "https://h.example/mcp",
            "https://h.example refused the credentials. Sign in again."},
           {"broken", "not a url", "Could not connect to the server: broken"},
           {"broken", "mailto:x@h.example", "Could not connect to the server: broken"},
       }) {
    EXPECT_EQ(describe_connect_error(c.error, c.url), c.expected) << c.error << " / " << c.url;
  }
}

TEST(ParseRefreshResponse, ReadsJsonAsItIsAndFormsAsPairs) {
  // An empty expected value means the body must be turned down, which differs from an empty JSON
  // result.
  struct Case {
    std::string body;
    std::optional<std::string> expected;  // compact JSON
  };
  // In a form, expires_in becomes a number only if the whole decoded value is one that fits: %2B5
  // decodes to +5 and gives 5, while 12a stays text. 18446744073709551616 is 2 to the 64th, one
  // more than 64 unsigned bits hold, so it stays text too. Of a repeated key the last value wins.
  for (const Case& c : std::vector<Case>{
           {R"( {"access_token":"a","expires_in":10} )", R"({"access_token":"a","expires_in":10})"},
           {"[1,2]", "[1,2]"},
           {"1", "1"},
           {"access_token=a+b&expires_in=3600&refresh_token_expires_in=-1",
            R"({"access_token":"a b","expires_in":3600,"refresh_token_expires_in":"-1"})"},
           {"expires_in=%2B5", R"({"expires_in":5})"},
           {"expires_in=+5", R"({"expires_in":" 5"})"},  // a form's "+" is a space
           {"expires_in=12a&refresh_token_expires_in=", R"({"expires_in":"12a","refresh_token_expires_in":""})"},
           {"expires_in=18446744073709551616", R"({"expires_in":"18446744073709551616"})"},
           {"a=1&a=2", R"({"a":"2"})"},
           {"access_token=%E2%9C%93", R"({"access_token":"✓"})"},
           {"plain words", std::nullopt},
           {"a=\xff", std::nullopt},
           {"", std::nullopt},
       }) {
    std::optional<json::Value> parsed = parse_refresh_response(c.body);
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << c.body;
      // Nothing was parsed for this row, so the dereference further down must not be reached.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.body;
    EXPECT_EQ(json::write_compact(*parsed), *c.expected) << c.body;
  }
}

}  // namespace
}  // namespace zelto::mcp
