// The content check of manifests from outside: the first failure, in order.
#include <gtest/gtest.h>

#include <string>

#include "base/src/json/parse.hpp"
#include "runner/src/plugins/installed/manifest_check.hpp"

namespace zelto::installed {
namespace {

// Runs a table of manifest texts through json::parse and manifest_from_json and compares the whole
// error message, or its absence, with the one expected. Many rows have more than one fault, which
// pins the order of the checks: shape first, then id, name, and servers. The "A_b" row has no
// server either, yet only its id is reported. When adding a check, put its row where its turn
// comes and make sure the earlier rows still report their own fault.
TEST(ManifestCheck, FirstFailureInOrder) {
  struct Case {
    std::string_view name;
    std::string_view manifest;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"accepted", R"({"id":"gh-2","name":"GitHub","servers":{"api":{"type":"http","url":"https://h/mcp"}}})", ""},
      {"plain http", R"({"id":"a","name":"A","servers":{"s":{"type":"http","url":"http://127.0.0.1:3000"}}})", ""},
      {"a one-letter id", R"({"id":"a","name":"A","servers":{"s":{"type":"stdio","command":"x"}}})", ""},
      {"a one-digit id", R"({"id":"7","name":"A","servers":{"s":{"type":"stdio","command":"x"}}})", ""},
      {"a lone dash", R"({"id":"-","name":"A","servers":{"s":{"type":"stdio","command":"x"}}})", ""},
      {"not a manifest", R"({"name":"A"})", "Not a plugin manifest: missing field `id`"},
      {"not an object", R"("gh")", "Not a plugin manifest: invalid type: string \"gh\", expected struct Manifest"},
      {"a bad server form", R"({"id":"a","name":"A","servers":{"s":{"type":"sse"}}})",
       "Not a plugin manifest: unknown variant `sse`, expected `stdio` or `http`"},
      {"an empty id", R"({"id":"","name":""})", R"(A plugin id is lowercase letters, digits, and dashes; "" is not.)"},
      {"an upper-case letter", R"({"id":"A_b","name":"A"})",
       R"(A plugin id is lowercase letters, digits, and dashes; "A_b" is not.)"},
      {"an underscore", R"({"id":"a_b","name":"A"})",
       R"(A plugin id is lowercase letters, digits, and dashes; "a_b" is not.)"},
      {"a dot", R"({"id":"a.b","name":"A"})", R"(A plugin id is lowercase letters, digits, and dashes; "a.b" is not.)"},
      {"a space", R"({"id":"a b","name":"A"})", R"(A plugin id is lowercase letters, digits, and dashes; "a b" is not.)"},
      {"another script", R"({"id":"é","name":"A"})", R"(A plugin id is lowercase letters, digits, and dashes; "é" is not.)"},
      {"a quote and a line break", R"({"id":"a\"\n","name":"A"})",
       R"(A plugin id is lowercase letters, digits, and dashes; "a\"\n" is not.)"},
      {"a path", R"({"id":"../x","name":"A"})",
       R"(A plugin id is lowercase letters, digits, and dashes; "../x" is not.)"},
      {"a name of spaces", R"({"id":"a","name":" \t\u3000"})", "The plugin has no name."},
      {"no server", R"({"id":"a","name":" My Plugin "})", " My Plugin  declares no MCP server."},
      {"an empty server name", R"({"id":"a","name":"A","servers":{"":{"type":"stdio","command":""}}})",
       "A server needs a name."},
      {"a blank command", R"({"id":"a","name":"A","servers":{"s":{"type":"stdio","command":"  ","args":["x"]}}})",
       "Server s has no command."},
      {"servers in name order", R"({"id":"a","name":"A","servers":{"b":{"type":"stdio","command":""},)"
                                R"("a":{"type":"http","url":"ftp://h"}}})",
       "Server a has no http(s) URL."},
      {"an upper-case scheme", R"({"id":"a","name":"A","servers":{"s":{"type":"http","url":"HTTPS://h"}}})",
       "Server s has no http(s) URL."},
      {"a variable before the scheme", R"({"id":"a","name":"A","servers":{"s":{"type":"http","url":"${HOST}/mcp"}}})",
       "Server s has no http(s) URL."},
      {"an empty url", R"({"id":"a","name":"A","servers":{"s":{"type":"http","url":""}}})",
       "Server s has no http(s) URL."},
      {"a secret in the environment", R"({"id":"a","name":"A","variables":[{"name":"KEY","secret":true}],)"
                                      R"("servers":{"s":{"type":"stdio","command":"x","env":{"K":"${KEY}"},)"
                                      R"("args":["--user=${USER}"]}}})",
       ""},
      {"a secret in an argument", R"({"id":"a","name":"A","variables":[{"name":"KEY","secret":true}],)"
                                  R"("servers":{"s":{"type":"stdio","command":"x","args":["--key=${KEY:-none}"]}}})",
       "Server s would put the secret KEY on its command line, where every user of this computer can read it. "
       "A secret reaches a server only through its env."},
      {"a secret in the command", R"({"id":"a","name":"A","variables":[{"name":"KEY","secret":true}],)"
                                  R"("servers":{"s":{"type":"stdio","command":"run-${KEY}"}}})",
       "Server s would put the secret KEY on its command line, where every user of this computer can read it. "
       "A secret reaches a server only through its env."},
  };
  for (const Case& c : cases) {
    // Adds the row's name to every failure below, since the messages alone would not tell which
    // manifest was being read.
    SCOPED_TRACE(c.name);
    const auto value = json::parse(c.manifest);
    // Each row must be valid JSON, because the table is about manifests and not about parsing. A
    // mistyped row ends the whole test here, and the rows after it do not run.
    ASSERT_TRUE(value.ok()) << value.error().message();
    const auto manifest = manifest_from_json(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(manifest.ok()) << manifest.error().message();
      // The typed manifest must pass validate_manifest as well, so the two ways in agree on every
      // accepted row.
      EXPECT_TRUE(validate_manifest(*manifest).ok());
      continue;
    }
    ASSERT_FALSE(manifest.ok());
    // Compares the full text, quoting included: the id made of a, a quote and a line break must
    // come back escaped as "a\"\n", on one line.
    EXPECT_EQ(manifest.error().message(), c.error);
  }
}

}  // namespace
}  // namespace zelto::installed
