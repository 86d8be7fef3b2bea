// Server settings from normalized entries: transports, OAuth options,
// time-outs and the order in which broken rules are reported.
#include "runner/src/plugins/mcp_json/server_settings.hpp"

#include <gtest/gtest.h>

namespace zelto::mcp_json {
namespace {

Result<McpServerSettings> settings_of(std::string_view entry) {
  const Result<OrderedJson> tree = parse_ordered_json(entry);
  // Marks JSON that the test itself got wrong, so it cannot be mistaken for a message under test.
  if (!tree) return fail("bad test input: " + tree.error().message());
  const Result<OrderedJson> normalized = normalize_server_entry(*tree);
  if (!normalized) return fail(normalized.error().message());
  return build_server_settings(*normalized);
}

// Reduces the result to one string, "ok" on success, so that accepted and refused entries can
// share a table.
std::string message_of(std::string_view entry) {
  const Result<McpServerSettings> settings = settings_of(entry);
  return settings ? "ok" : settings.error().message();
}

// The reference points into the settings passed in, so they must outlive it; pass a named result
// and not a temporary. For a stdio server std::get throws.
const McpHttpTransport& http_of(const McpServerSettings& settings) {
  return std::get<McpHttpTransport>(settings.transport);
}

TEST(BuildServerSettings, Messages) {
  struct Case {
    const char* name;
    const char* entry;
    const char* message;
  };
  // A written type decides which member counts: stdio ignores the URL, even an ftp one, and http
  // or sse ask for a URL although a command is there. Without a type, having both is refused. A
  // URL's prefix is matched in lowercase only, but a variable in its place is accepted. Ports are
  // tested just outside the range, at 0 and 65536. "oauth before timeout" has timeout first in the
  // text and still reports oauth, so the order of messages follows the rules and not the file.
  const Case cases[] = {
      {"empty", "{}", "Give the server a command to run or a URL to connect to."},
      {"only unknown keys", R"({"x":1})", "Give the server a command to run or a URL to connect to."},
      {"both", R"({"command":"p","url":"https://h"})",
       "A server runs a command or connects to a URL, and this one has both. Set its type to stdio or http."},
      {"stdio with spaces", R"({"type":"stdio","command":"   "})", "Give the server a command to run."},
      {"http with a command", R"({"type":"http","command":"p"})", "Give the server its URL."},
      {"sse with a command", R"({"type":"sse","command":"p"})", "Give the server its URL."},
      {"ftp", R"({"url":"ftp://x"})", "The server's URL starts with http:// or https://."},
      {"capital http", R"({"url":"HTTP://x"})", "The server's URL starts with http:// or https://."},
      {"a variable url", R"({"url":"${URL}"})", "ok"},
      {"stdio with a url", R"({"type":"stdio","command":"p","url":"ftp://ignored"})", "ok"},
      {"oauth kind", R"({"url":"https://h","oauth":"yes"})", "oauth is false or an object."},
      {"oauth null", R"({"url":"https://h","oauth":null})", "oauth is false or an object."},
      {"scopes kind", R"({"url":"https://h","oauth":{"scopes":{}}})", "oauth.scopes is a list of strings."},
      {"scopes element", R"({"url":"https://h","oauth":{"scopes":[[]]}})", "oauth.scopes is a list of strings."},
      {"port 0", R"({"url":"https://h","oauth":{"callbackPort":0}})", "oauth.callbackPort is a port number."},
      {"port 65536", R"({"url":"https://h","oauth":{"callbackPort":65536}})", "oauth.callbackPort is a port number."},
      {"port -1", R"({"url":"https://h","oauth":{"callbackPort":"-1"}})", "oauth.callbackPort is a port number."},
      {"port space", R"({"url":"https://h","oauth":{"callbackPort":" 8080"}})", "oauth.callbackPort is a port number."},
      {"port fraction", R"({"url":"https://h","oauth":{"callback_port":8080.5}})", "oauth.callbackPort is a port number."},
      {"port null", R"({"url":"https://h","oauth":{"callbackPort":null}})", "oauth.callbackPort is a port number."},
      {"callback https", R"({"url":"https://h","oauth":{"callbackUrl":"https://127.0.0.1/cb"}})",
       "oauth.callbackUrl is http on localhost, 127.0.0.1, or [::1]."},
      {"callback other host", R"({"url":"https://h","oauth":{"callbackUrl":"http://example.com/cb"}})",
       "oauth.callbackUrl is http on localhost, 127.0.0.1, or [::1]."},
      {"callback not a url", R"({"url":"https://h","oauth":{"callbackUrl":"nothing"}})",
       "oauth.callbackUrl is http on localhost, 127.0.0.1, or [::1]."},
      {"callback loopback", R"({"url":"https://h","oauth":{"callbackUrl":"http://127.0.0.1:9/cb"}})", "ok"},
      {"callback ipv6", R"({"url":"https://h","oauth":{"callback_url":"http://[0:0::1]:9/"}})", "ok"},
      {"metadata http", R"({"url":"https://h","oauth":{"authServerMetadataUrl":"http://as.example/"}})",
       "oauth.authServerMetadataUrl is an https URL."},
      {"metadata https", R"({"url":"https://h","oauth":{"authServerMetadataUrl":"https://as.example/"}})", "ok"},
      {"metadata localhost", R"({"url":"https://h","oauth":{"authServerMetadataUrl":"http://LOCALHOST:8/m"}})", "ok"},
      {"timeout 0", R"({"command":"p","timeout":0})", "timeout is a number of seconds."},
      {"timeout -5", R"({"command":"p","timeout":-5})", "timeout is a number of seconds."},
      {"timeout text", R"({"command":"p","timeout":"x"})", "timeout is a number of seconds."},
      {"timeout true", R"({"command":"p","timeout":true})", "timeout is a number of seconds."},
      {"oauth before timeout", R"({"url":"https://h","timeout":"x","oauth":[]})", "oauth is false or an object."},
      {"exposure map", R"({"command":"p","toolExposure":[]})", "toolExposure is an object of tool names and exposures."},
      {"exposure word", R"({"command":"p","toolExposure":{"t":"gone"}})",
       "toolExposure.t is hidden, codemode, deferred, or direct."},
      {"exposure not text", R"({"command":"p","exposure":1})", "exposure is hidden, codemode, deferred, or direct."},
  };
  // The exact message is compared, as a wrong rule firing first would otherwise go unnoticed.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.entry), c.message) << c.name;
}

TEST(BuildServerSettings, StdioServer) {
  // The padded command and description are expected trimmed. The number in args arrives as the
  // text 2, because normalizing turns scalars into strings.
  const Result<McpServerSettings> settings = settings_of(
      R"({"command":" ./bin/srv ","args":["a",2],"env":{"A":"1","A":"2"},"cwd":"  ","description":"  word  ","disabled":true})");
  ASSERT_TRUE(settings.ok()) << settings.error().message();
  const auto& stdio = std::get<McpStdioTransport>(settings->transport);
  EXPECT_EQ(stdio.command, "./bin/srv");
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"a", "2"}));
  EXPECT_EQ(stdio.env, (NamedTexts{{"A", "2"}}));  // the file's repeated key keeps its last value
  // A cwd of spaces counts as not given; it does not become an empty path.
  EXPECT_EQ(stdio.cwd, std::nullopt);
  EXPECT_EQ(settings->description, "word");
  EXPECT_FALSE(settings->enabled);
  // Normalizing drops a disabled member that is text, so "true" in quotes leaves the server
  // enabled.
  EXPECT_TRUE(settings_of(R"({"command":"p","disabled":"true"})")->enabled);
}

TEST(BuildServerSettings, OAuthChoices) {
  struct Case {
    const char* name;
    const char* entry;
    bool oauth;
  };
  // OAuth is on by default for an HTTP server. An authorization header, in whatever letter case,
  // turns it off, since the user already supplies the credentials. The value true does not bring
  // it back, but an object does, even an empty one, and false turns it off without a header.
  const Case cases[] = {
      {"no oauth member", R"({"url":"https://h"})", true},
      {"authorization header", R"({"url":"https://h","headers":{"AuthoriZation":"Bearer t"}})", false},
      {"header and oauth true", R"({"url":"https://h","headers":{"authorization":"t"},"oauth":true})", false},
      {"header and oauth object", R"({"url":"https://h","headers":{"Authorization":"t"},"oauth":{}})", true},
      {"oauth false", R"({"url":"https://h","oauth":false})", false},
  };
  for (const Case& c : cases) {
    const Result<McpServerSettings> settings = settings_of(c.entry);
    // Must come before http_of, which dereferences the settings.
    ASSERT_TRUE(settings.ok()) << c.name;
    EXPECT_EQ(http_of(*settings).oauth.has_value(), c.oauth) << c.name;
  }
  // Mixes spellings on purpose: scope as one text, the port as text, and both camelCase and
  // snake_case members.
  const Result<McpServerSettings> full = settings_of(
      R"({"type":"sse","url":" https://h/sse ","oauth":{"scope":"a  b c","callbackPort":"8080","clientId":"  ","client_id":"hidden","client_secret":"s","clientName":"n"}})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  const McpHttpTransport& http = http_of(*full);
  EXPECT_TRUE(http.sse);
  EXPECT_EQ(http.url, "https://h/sse");
  // The text is split at spaces, and the double space between a and b gives no empty scope.
  EXPECT_EQ(http.oauth->scopes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(http.oauth->callback_port, 8080);
  EXPECT_EQ(http.oauth->client_id, std::nullopt);  // a blank camelCase member hides the snake_case one
  EXPECT_EQ(http.oauth->client_secret, "s");
  EXPECT_EQ(http.oauth->client_name, "n");
  // The other accepted forms: scopes as a list, whose number and boolean become text, and the port
  // as a JSON number.
  const Result<McpServerSettings> listed = settings_of(R"({"url":"https://h","oauth":{"scopes":["x",1,true],"callbackPort":8080}})");
  EXPECT_EQ(http_of(*listed).oauth->scopes, (std::vector<std::string>{"x", "1", "true"}));
  EXPECT_EQ(http_of(*listed).oauth->callback_port, 8080);
}

TEST(BuildServerSettings, TimeoutSeconds) {
  struct Case {
    const char* timeout;
    std::uint64_t seconds;
  };
  // Values from 1000 up are read as milliseconds and smaller ones as seconds, then rounded up to
  // whole seconds. So 1500 is 1.5 seconds and gives 2, 1000 gives 1, while 999.2 is still seconds
  // and gives 1000. Rounding up also keeps 0.001 from becoming 0. Text is accepted with spaces
  // around it, and a value too large for the type stops at its maximum.
  const Case cases[] = {{"30", 30},   {"1500", 2},     {"1000", 1},         {"999.2", 1000},
                        {"\"45\"", 45}, {"\" 7 \"", 7}, {"0.001", 1}, {"1e300", 18446744073709551615u}};
  for (const Case& c : cases) {
    // The value is pasted in as raw JSON, which is why the text cases carry their own quotes.
    const Result<McpServerSettings> settings = settings_of(std::string(R"({"command":"p","timeout":)") + c.timeout + "}");
    ASSERT_TRUE(settings.ok()) << c.timeout;
    EXPECT_EQ(settings->timeout_seconds, c.seconds) << c.timeout;
  }
}

TEST(BuildServerSettings, ToolRules) {
  const Result<McpServerSettings> settings =
      settings_of(R"({"command":"p","exposure":"hidden","toolExposure":{"a":"direct","b*":"hidden"}})");
  ASSERT_TRUE(settings.ok());
  // The rules for named tools come first, in file order, and the server-wide exposure follows as
  // "*", although it is written first in the entry. The flag is true for hidden, so a stays
  // visible by its own rule while the last one hides the rest.
  EXPECT_EQ(settings->tool_rules, (std::vector<plugins::ToolRule>{{"a", false}, {"b*", true}, {"*", true}}));
}

TEST(PortText, Forms) {
  // A leading plus is accepted, but a plus alone is not.
  EXPECT_EQ(parse_port_text("+80"), 80);
  EXPECT_EQ(parse_port_text("65535"), 65535);
  // The refused forms include 65536, one past the largest port, and a number with a space or a hex
  // prefix, so a valid beginning is not enough: the whole text must be digits.
  for (const char* bad : {"", "+", "65536", "8 0", "0x50", "-1"}) EXPECT_EQ(parse_port_text(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zelto::mcp_json
