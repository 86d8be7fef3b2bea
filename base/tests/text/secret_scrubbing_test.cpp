#include "base/src/text/secret_scrubbing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/src/text/known_secrets.hpp"

namespace zelto::text {
namespace {

std::string marker(std::size_t chars) { return "«redacted " + std::to_string(chars) + " chars»"; }

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The example token of RFC 7519, section 3.1.
constexpr std::string_view rfc_jwt =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
    "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

TEST(RedactSecrets, ReplacesWhatLooksLikeASecretAndNothingElse) {
  const std::string token40 = repeated("aB3-", 10);
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nx9+/abc=\ndefg\n-----END RSA PRIVATE KEY-----";
  const std::string mixed_labels = "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----";
  const std::string akia = "AKIA" + std::string("ABCDEFGHIJ234567");
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {R"(password: "abcdefgh")", R"(password: ")" + marker(8) + R"(")"},
      {"pwd=abc", "pwd=abc"},
      {"Authorization: Bearer " + token40, "Authorization: " + marker(47)},
      {"secret=" + repeated("é", 20), "secret=" + marker(20)},
      {"a\n" + pem + "\nb", "a\n" + marker(pem.size()) + "\nb"},
      {mixed_labels, marker(mixed_labels.size())},
      // A block cut off before its end line hides its armour body.
      {"-----BEGIN RSA PRIVATE KEY-----\nabc\n", marker(35) + "\n"},
      {"api_key = 'abcdef'", "api_key = '" + marker(6) + "'"},
      {"PASSWORD=hunter22", "PASSWORD=" + marker(8)},
      {"auth: bearer abcdefghijklmnop", "auth: " + marker(23)},
      {"key sk-abcdefghijklmnopqrst end", "key " + marker(23) + " end"},
      {"SK-abcdefghijklmnopqrst", "SK-abcdefghijklmnopqrst"},
      {akia + ".", marker(20) + "."},
      {akia + "X", akia + "X"},
      {"akiaabcdefghij234567", "akiaabcdefghij234567"},
      {"ghp_" + repeated("a1", 18), marker(40)},
      {"GHP_" + repeated("a1", 18), "GHP_" + repeated("a1", 18)},
      {"xoxb-1234-abcdefgh", marker(18)},
      {"XOXB-1234-abcdefgh", "XOXB-1234-abcdefgh"},
      {"mytoken=abcdefgh", "mytoken=abcdefgh"},
      {"_token=abcdefgh", "_token=abcdefgh"},
      {std::string(rfc_jwt), marker(rfc_jwt.size())},
      // The value an earlier pattern replaced keeps its one marker.
      {"token=" + std::string(rfc_jwt), "token=" + marker(rfc_jwt.size())},
      {"token: sk-abcdefghijklmnopqrst", "token: " + marker(23)},
      {"", ""},
      {"Nothing secret here: a list, a date 2025-01-02 and «quotes».",
       "Nothing secret here: a list, a date 2025-01-02 and «quotes»."},
      // Bytes that are not UTF-8 count as one replacement character each.
      {"password=ab\xFF" "cdef", "password=" + marker(7)},
      {"plain \xC3", "plain \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
  }
}

// The shapes people write secrets in beyond bare tokens: JSON members,
// prefixed environment names, fine-grained GitHub tokens, values holding
// "," or ";", PGP blocks and blocks cut short; each beside the near-misses
// that must stay as they are.
TEST(RedactSecrets, CatchesNamedValuesInTheirUsualShapes) {
  const std::string pat = "github_pat_11ABCDEFG0" + repeated("aB3_", 15);
  const std::string pgp =
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: Keybase OpenPGP v1\nComment: x\n\nxcFGBF0dtM8BBAC+\nyS6q=\n"
      "-----END PGP PRIVATE KEY BLOCK-----";
  const std::string cut = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nQyNTUxOQAAACB";
  const std::string encrypted =
      "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,AB12\r\n\r\nMIIEpAIB\r\n";
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {R"({"password": "hunter22"})", R"({"password": ")" + marker(8) + R"("})"},
      {R"({"api_key": "abc def;ghi"})", R"({"api_key": ")" + marker(11) + R"("})"},
      {R"({"api_key": 12345678, "n": 1})", R"({"api_key": )" + marker(8) + R"(, "n": 1})"},
      {R"({"client_secret":"a\"quoted\"b"})", R"({"client_secret":")" + marker(12) + R"("})"},
      {"DB_PASSWORD=s3cr3t,pa;ss", "DB_PASSWORD=" + marker(12)},
      {"export GITHUB_TOKEN=abcdef123456;", "export GITHUB_TOKEN=" + marker(12) + ";"},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCY", "AWS_SECRET_ACCESS_KEY=" + marker(30)},
      {"aws_secret_access_key = 'wJalr XUtn'", "aws_secret_access_key = '" + marker(10) + "'"},
      {"db.password: (hunter22)", "db.password: " + marker(9) + ")"},
      {"use " + pat + " here", "use " + marker(pat.size()) + " here"},
      {"a\n" + pgp + "\nb", "a\n" + marker(pgp.size()) + "\nb"},
      {cut + "\nSee above.", marker(cut.size()) + "\nSee above."},
      {encrypted + "next line.", marker(encrypted.size() - 2) + "\r\nnext line."},
      // Near misses: no value, too short, a longer word, no separator.
      {"DB_PASSWORD=", "DB_PASSWORD="},
      {R"({"password": "abc"})", R"({"password": "abc"})"},
      {"max_tokens=4096000", "max_tokens=4096000"},
      {"token_count: 12345678", "token_count: 12345678"},
      {R"({"tokens": 12345678})", R"({"tokens": 12345678})"},
      {"password_hint: my dog", "password_hint: my dog"},
      {"the password is hunter22", "the password is hunter22"},
      {"github_pat_short", "github_pat_short"},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nxcFGBF0d\n", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nxcFGBF0d\n"},
      {"-----BEGIN RSA PRIVATE KEY-----\nno body here", "-----BEGIN RSA PRIVATE KEY-----\nno body here"},
      // Scrubbed text stays as it is.
      {R"({"password": ")" + marker(8) + R"("})", R"({"password": ")" + marker(8) + R"("})"},
      {"DB_PASSWORD=" + marker(12), "DB_PASSWORD=" + marker(12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
    EXPECT_EQ(redact_secrets(c.expected), c.expected) << c.expected;
  }
}

// A password's name glued onto its program's ("PGPASSWORD"), and a key
// whose lines a one-line note joined with spaces and whose end line is
// gone; each beside the near-misses that stay.
TEST(RedactSecrets, HidesGluedPasswordNamesAndKeysJoinedOntoOneLine) {
  const std::string line1 = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
  const std::string line2 = "QyNTUxOQAAACBhY2Nlc3Mtbm90LXJlYWwtanVzdC1hLXRlc3QtdmFsdWUAAAAA";
  const std::string armour = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const std::string joined = armour + " " + line1 + " " + line2 + " AAAA==";
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {"PGPASSWORD=hunter22 psql", "PGPASSWORD=" + marker(8) + " psql"},
      {"export MYSQLPASSWD='pa ss wd'", "export MYSQLPASSWD='" + marker(8) + "'"},
      {R"({"dbpassword": "hunter22"})", R"({"dbpassword": ")" + marker(8) + R"("})"},
      {"note: " + joined, "note: " + marker(joined.size())},
      {"- 2025-01-02 · " + joined + " was in the log", "- 2025-01-02 · " + marker(joined.size()) + " was in the log"},
      {armour + "\t" + line1, marker(armour.size() + 1 + line1.size())},
      {armour + " " + line1 + " " + armour + " " + line2,
       marker(armour.size() + 1 + line1.size()) + " " + marker(armour.size() + 1 + line2.size())},
      // Near misses: a longer word, a short value, a sentence, a public key.
      {"PGPASSWORDS=hunter22", "PGPASSWORDS=hunter22"},
      {"PGPASSWORD=abc", "PGPASSWORD=abc"},
      {"passwordless=yes-please", "passwordless=yes-please"},
      {armour + " is the first line of the file", armour + " is the first line of the file"},
      {armour + " " + std::string("short") + " " + line1, armour + " short " + line1},
      {"-----BEGIN OPENSSH PUBLIC KEY----- " + line1, "-----BEGIN OPENSSH PUBLIC KEY----- " + line1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
    EXPECT_EQ(redact_secrets(c.expected), c.expected) << c.expected;
  }
}

TEST(RedactSecrets, AnUnclosedKeyBeforeAClosedOneStartsTheBlockAtTheFirstBegin) {
  const std::string text =
      "-----BEGIN EC PRIVATE KEY-----\n-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY----- after\n"
      "-----BEGIN RSA PRIVATE KEY-----\nno end";
  const std::size_t block = text.find(" after");
  EXPECT_EQ(redact_secrets(text), marker(block) + text.substr(block));
}

// Texts built from pieces that start, end or border secrets, so that the
// patterns meet each other and their own markers.
std::string generated_text(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "sk-", "AKIA", "ghp_", "xoxb-", "Bearer ", "bearer\u00a0", "eyJ", "token=", "Password: \"", "api-key='",
      "secret_key:", "-----BEGIN RSA PRIVATE KEY-----", "-----END PRIVATE KEY-----", "«redacted", " chars»",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----", "github_pat_", "DB_PASSWORD=", "{\"api_key\": ", "Proc-Type: 4",
      "ABCDEFGHIJKLMNOP", "abcdefghij", "0123456789", "é", "ü", "\u00a0", "\u3000", " ", "\n", "\"", "'", ",",
      ";", ".", "=", ":", "_", "-", "x", "Z",
  };
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::string text;
  for (int i = length(random); i > 0; --i) text += pieces[piece(random)];
  return text;
}

TEST(RedactSecrets, ScrubbingAgainChangesNothing) {
  std::mt19937 random(20250301);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = generated_text(random);
    const std::string once = redact_secrets(text);
    ASSERT_EQ(redact_secrets(once), once) << text;
  }
}

TEST(RedactSecrets, HidesTheKnownValuesWhateverTheirShape) {
  // Shapes no pattern knows: only the list of the program's own secrets
  // catches them.
  const std::vector<std::string> known = {"plainkey0123456789", "plainkey01", "mcp-token-Zq81", "short1",
                                          "machine_secret_b64url_AbC-_x"};
  struct Case {
    std::string input;
    std::string expected;
  } const cases[] = {
      {R"({"error":{"message":"Incorrect API key provided: plainkey0123456789"}})",
       R"({"error":{"message":"Incorrect API key provided: )" + marker(18) + R"("}})"},
      // A value holding another is hidden whole, not as a marker and a rest.
      {"key plainkey0123456789 and plainkey01.", "key " + marker(18) + " and " + marker(10) + "."},
      {"twice mcp-token-Zq81mcp-token-Zq81", "twice " + marker(14) + marker(14)},
      {"machine_secret_b64url_AbC-_x\n", marker(28) + "\n"},
      // Values shorter than eight bytes are ordinary text as often as not.
      {"short1 stays", "short1 stays"},
      // The patterns still run after the known values.
      {"DB_PASSWORD=hunter2secret plainkey01", "DB_PASSWORD=" + marker(13) + " " + marker(10)},
      // A known value behind a name is one marker, not a marker inside one.
      {"token=plainkey0123456789", "token=" + marker(18)},
      {"nothing known here", "nothing known here"},
  };
  for (const Case& c : cases) {
    const std::string once = redact_secrets(c.input, known);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_secrets(once, known), once) << c.input;
  }
  EXPECT_EQ(redact_secrets("plainkey01", {}), "plainkey01");
}

TEST(KnownSecrets, GroupsReplaceTheirOwnValuesOnly) {
  auto known = std::make_shared<KnownSecrets>();
  const KnownSecretsInUse in_use(known);
  known->set_group("credentials", {"provider-key-1111", "tiny"});
  known->set_group("machine", {"machine-key-2222"});
  EXPECT_EQ(scrub_outside_text("provider-key-1111 machine-key-2222 tiny"),
            marker(17) + " " + marker(16) + " tiny");
  known->set_group("credentials", {"provider-key-3333"});
  EXPECT_EQ(scrub_outside_text("provider-key-1111 provider-key-3333"), "provider-key-1111 " + marker(17));
  known->set_group("machine", {});
  EXPECT_EQ(scrub_outside_text("machine-key-2222"), "machine-key-2222");
  EXPECT_EQ(*known->values(), std::vector<std::string>{"provider-key-3333"});
}

TEST(KnownSecrets, OutsideTextHidesTheValuesInUseAndTheCallersOwn) {
  auto first = std::make_shared<KnownSecrets>();
  first->set_group("credentials", {"first-app-key-0001"});
  const std::string text = "echo first-app-key-0001 request-key-7777 second-app-key-02";
  {
    const KnownSecretsInUse in_use(first);
    const std::vector<std::string> request = {"request-key-7777"};
    EXPECT_EQ(scrub_outside_text(text, request), "echo " + marker(18) + " " + marker(16) + " second-app-key-02");
    {
      // Two in use at once (two Apps in one test) are both hidden.
      auto second = std::make_shared<KnownSecrets>();
      second->set_group("machine", {"second-app-key-02"});
      const KnownSecretsInUse also_in_use(second);
      EXPECT_EQ(scrub_outside_text(text), "echo " + marker(18) + " request-key-7777 " + marker(17));
    }
    EXPECT_EQ(scrub_outside_text(text), "echo " + marker(18) + " request-key-7777 second-app-key-02");
  }
  // None in use: the patterns alone, and the caller's values.
  EXPECT_EQ(scrub_outside_text("password=hunter2secret"), "password=" + marker(13));
  const std::vector<std::string> request = {"request-key-7777"};
  EXPECT_EQ(scrub_outside_text(text, request), "echo first-app-key-0001 " + marker(16) + " second-app-key-02");
}

}  // namespace
}  // namespace zelto::text
