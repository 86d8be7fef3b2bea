#include "base/src/text/secret_triggers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/src/text/secret_scrubbing.hpp"

namespace zelto::text {
namespace {

std::string redaction_marker(std::size_t chars) { return "«redacted " + std::to_string(chars) + " chars»"; }

TEST(SecretTriggers, EachPatternsMatchesSetItsBitAndPlainTextSetsNone) {
  struct Case {
    std::string text;
    std::uint32_t expected;
  } const cases[] = {
      {"relay rejected blob; dropping", 0},
      {"uploading blob: connection refused", 0},
      {"took=12ms chat_id=c-0b9f3e2a", 0},
      {"keys skipped, tokens counted", 0},
      // A name's last word is enough; the patterns then find nothing here.
      {"a monkey: x", named_value},
      {"-----BEGIN RSA PRIVATE KEY-----", private_key_armour},
      {"-----BEGIN CERTIFICATE-----", private_key_armour},
      {"x sk-abc", sk_key},
      {"AKIA", aws_key_id},
      {"ghp_ ghs_ gh_", github_token},
      {"ghx_", 0},
      {"github_pat_", github_pat},
      {"xoxb- xoxz-", slack_token},
      {"Authorization: BEARER x", bearer},
      {"eyJhbGci", json_web_token},
      {"password: x", named_value},
      {"API_KEY=x", named_value},
      {"{\"Secret\" : x}", named_value},
      {"aws_secret_access = x", named_value},
      {"passwd\t\n=", named_value},
      {"PWD:", named_value},
      {"Token'=", named_value},
      {"keyboard: x", 0},
      {"key ring = x", 0},
      // Unicode white space or a letter that folds to "k" or "s" near a
      // separator might make a name: the patterns get to decide.
      {"token\u00a0= x", named_value},
      {"to\u212aen= x", named_value},
      {"pa\u017f\u017fword: x", named_value},
      {"caf\u00e9 = x", named_value},
      {"caf\u00e9 and more words = x", 0},
      {"", 0},
      {"=", 0},
      {":", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(secret_triggers(c.text), c.expected) << c.text;
}

// The cases the quick pass could most easily miss, scrubbed whole: a miss
// would leave the value in the text.
TEST(SecretTriggers, TheScrubberStillCatchesNamesThatOnlyUnicodeMakes) {
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {"token\u00a0= abcdefgh", "token\u00a0= " + redaction_marker(8)},
      {"to\u212aen=abcdefgh", "to\u212aen=" + redaction_marker(8)},
      {"pa\u017f\u017fword: abcdefgh", "pa\u017f\u017fword: " + redaction_marker(8)},
      {"api_key\u3000:\u3000abcdefgh", "api_key\u3000:\u3000" + redaction_marker(8)},
      {"a\nPASSWORD\n=\nabcdefgh", "a\nPASSWORD\n=\n" + redaction_marker(8)},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zelto::text
