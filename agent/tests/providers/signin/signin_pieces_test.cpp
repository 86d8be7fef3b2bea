/*
 * Checks four small pieces used when talking to a model provider: reading the claims out of a
 * sign-in token, writing a form body, deciding whether an address may receive tokens, and
 * splitting a text into provider and model. The tests share no state and can run in any order.
 * Three of them walk a table of cases and name the current one with SCOPED_TRACE, while the form
 * body is compared with what Python's urlencode makes of the same bytes.
 */
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/model_identity.hpp"
#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "agent/src/providers/signin/token_claims.hpp"
#include "base/tests/support/python_oracle.hpp"

namespace zelto::agent {
namespace {

TEST(ReadTokenClaims, TheExampleTokenAndBrokenOnes) {
  // The example token of RFC 7519, section 3.1.
  const std::string example =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  struct Case {
    const char* name;
    std::string token;
    // Compact JSON, or nullopt where no claims may be read. Keys are expected in sorted order: the
    // example token holds "iss" first, but its expected text starts with "exp".
    std::optional<std::string> claims;
  };
  // "x" and "s" pass as the first and third segments, and the third may be absent. The middle one
  // must be unpadded base64url that holds JSON, and a bare number will do. NDI decodes to "42":
  // its last character, I, is 001000, and the two low bits left over are zero. J is 001001, so NDJ
  // leaves a set bit over and is refused.
  const Case cases[] = {
      {"the RFC example", example, R"({"exp":1300819380,"http://example.com/is_root":true,"iss":"joe"})"},
      {"two segments are enough", "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1MSJ9", R"({"sub":"u1"})"},
      {"one segment", "eyJzdWIiOiJ1MSJ9", std::nullopt},
      {"empty", "", std::nullopt},
      {"a padded second segment", "x.eyJzdWIiOiJ1MTIifQ==.s", std::nullopt},
      {"the padding-free form of it decodes", "x.eyJzdWIiOiJ1MTIifQ.s", R"({"sub":"u12"})"},
      {"standard alphabet is not base64url", "x.eyJzdWIiOiI/Pz8ifQ+.s", std::nullopt},
      {"bad base64url", "x.e$J9.s", std::nullopt},
      {"not JSON", "x.bm90IGpzb24.s", std::nullopt},
      {"an empty second segment", "x..s", std::nullopt},
      {"a JSON number", "x.NDI.s", "42"},
      {"a last character with unused bits set", "x.NDJ.s", std::nullopt},
      {"an equals sign inside", "x.ND=I.s", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto claims = read_token_claims(c.token);
    EXPECT_EQ(claims ? std::optional(json::write_compact(*claims)) : std::nullopt, c.claims);
  }
}

TEST(FormBody, MatchesPythonsUrlencode) {
  // A field may hold any byte except a newline, which separates the values in the oracle's input.
  // The last token is not valid UTF-8, and the fourth is empty.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"r0", "cid"}, {"a+b/c=d e~f", "x y"}, {"\xC3\xBCn\xC3\xAF~*'()!", "c:1/2"}, {"", "%&=?#"}, {"\x01\x7F\xFF", "-._~"}};
  std::string input;
  std::string ours;
  for (const auto& [token, client] : fields) {
    // Each pair takes two lines, and the script reads them in steps of two. An empty token still
    // gets its line, so the pairs stay aligned.
    input += token + "\n" + client + "\n";
    ours += form_urlencode({{"grant_type", "refresh_token"}, {"refresh_token", token}, {"client_id", client}}) + "\n";
  }
  // The input is opened as bytes, so \xFF reaches urlencode undecoded. The [:-1] drops the empty
  // piece after the last newline, and print ends each body with a newline just as the loop above
  // does.
  const auto oracle = testing::run_python_oracle(R"(
import sys
from urllib.parse import urlencode
lines = open(sys.argv[1], 'rb').read().split(b'\n')[:-1]
for i in range(0, len(lines), 2):
    print(urlencode([('grant_type', 'refresh_token'), ('refresh_token', lines[i]), ('client_id', lines[i + 1])]))
)",
                                                 input);
  ASSERT_TRUE(oracle.ok()) << oracle.error().message();
  EXPECT_EQ(ours, *oracle);
  EXPECT_EQ(form_urlencode({{"refresh_token", "a+b/c=d e~f"}}), "refresh_token=a%2Bb%2Fc%3Dd+e~f");
}

TEST(TokenAddress, HttpsOrThisMachineOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://auth.example.test", true},
      {"https://auth.example.test/oauth2/token", true},
      {"HTTPS://Auth.Example.Test/x", true},
      {"http://127.0.0.1:8080/oauth2/token", true},
      {"http://127.9.8.7/x", true},
      {"http://localhost:3000", true},
      {"http://LocalHost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.test", false},
      {"http://128.0.0.1/x", false},
      {"http://localhost.example.test/x", false},
      {"http://[::2]/x", false},
      // Names that only begin like this machine (the loopback test's own
      // table has the rest).
      {"http://127.0.0.1.evil.example/oauth2/token", false},
      {"http://[::1].evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"https://", false},
      {"/oauth2/token", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Status checked = check_token_address(c.url);
    EXPECT_EQ(checked.ok(), c.allowed);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message(), std::string("Sign-in tokens are sent only over https, not to ") + c.url);
    }
  }
  // A refusal quotes the address, as the table shows, but a password in the user part or a value
  // in the query must not appear in the message.
  const Status secret = check_token_address("http://user:pw@example.test/x?key=k1");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message().find("pw"), std::string::npos);
  EXPECT_EQ(secret.error().message().find("k1"), std::string::npos);
}

TEST(ModelIdentity, ParsesProviderAndModel) {
  struct Case {
    const char* text;
    ModelIdentity expected;
  };
  // The split is at the first slash, so "a/b/c" gives the model "b/c". A text without a slash is
  // all model and leaves the provider empty. Both halves are trimmed, also of Unicode spaces such
  // as U+3000, U+00A0 and U+2003.
  const Case cases[] = {
      {" anthropic / claude-opus-5 ", {"anthropic", "claude-opus-5"}},
      {"a/b/c", {"a", "b/c"}},
      {"gpt-x", {"", "gpt-x"}},
      {"  gpt-x\t", {"", "gpt-x"}},
      {"grok/", {"grok", ""}},
      {"/m", {"", "m"}},
      {"\xE3\x80\x80openai\xC2\xA0/\xE2\x80\x83gpt-x", {"openai", "gpt-x"}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_model_identity(c.text), c.expected);
  }
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(new_model_identity("p", "m"), (ModelIdentity{"p", "m"}));
}

}  // namespace
}  // namespace zelto::agent
