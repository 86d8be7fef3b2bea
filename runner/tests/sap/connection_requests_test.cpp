/*
 * Checks how parsed JSON becomes a new connection or a sealing key, and which error text comes
 * back when it does not. Both readers take an object, whose unknown keys are ignored, or an array
 * with the fields in fixed order and exact number. parsed() turns literal text into a JSON value,
 * and with_members() adds members to a complete object so that a test writes out just what it
 * varies. In the tables an empty error means that the input is accepted.
 */
#include "runner/src/sap/connection_requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <fmt/format.h>

#include "base/src/json/parse.hpp"

namespace zelto::sap {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// Ten members that make a readable object without the two optional ports. The braces are left to
// with_members(), and the password holds an escaped quote.
constexpr std::string_view base_members =
    R"("customer":"ACME","sid":"S4H","host":"s4h.acme","address":"10.0.0.7","sysnr":"00","client":"100",)"
    R"("lang":"EN","role":"dev","sapUser":"DEVELOPER","password":"p\"w")";

// The comma goes in only with something to add, since a comma before the closing brace would not
// be valid JSON.
std::string with_members(std::string_view extra) {
  std::string text = "{" + std::string(base_members);
  if (!extra.empty()) text.append(",").append(extra);
  return text + "}";
}

TEST(NewConnectionReader, ReadsEveryFieldAndIgnoresUnknownKeys) {
  // "Password" with a capital is an unknown key: it neither replaces the real password nor is
  // refused.
  auto read = read_new_connection(
      parsed(with_members(R"("httpPort":8000,"httpsPort":44300,"extra":{"deep":[1]},"Password":"other")")));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->customer, "ACME");
  EXPECT_EQ(read->sid, "S4H");
  EXPECT_EQ(read->host, "s4h.acme");
  EXPECT_EQ(read->address, "10.0.0.7");
  EXPECT_EQ(read->sysnr, "00");
  EXPECT_EQ(read->client, "100");
  EXPECT_EQ(read->lang, "EN");
  EXPECT_EQ(read->role, "dev");
  EXPECT_EQ(read->http_port, std::optional<std::uint16_t>(8000));
  EXPECT_EQ(read->https_port, std::optional<std::uint16_t>(44300));
  EXPECT_EQ(read->sap_user, "DEVELOPER");
  EXPECT_EQ(read->password.view(), "p\"w");
}

TEST(NewConnectionReader, PortsTakeNullOrAnIntegerWithinSixteenBits) {
  struct Case {
    std::string_view members;
    std::optional<std::uint16_t> port;  // when read
    std::string_view error;             // when refused
  };
  // Null equals an absent port, and 0 is read like other numbers. The limit lies between 65535,
  // read, and 65536, refused; a fraction or a number in quotes is refused by its type instead.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {R"("httpPort":null)", std::nullopt, ""},
      {R"("httpPort":0)", 0, ""},
      {R"("httpPort":65535)", 65535, ""},
      {R"("httpPort":65536)", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {R"("httpPort":-1)", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {R"("httpPort":80.5)", std::nullopt, "invalid type: floating point `80.5`, expected u16"},
      {R"("httpPort":"80")", std::nullopt, "invalid type: string \"80\", expected u16"},
  };
  for (const Case& c : cases) {
    auto read = read_new_connection(parsed(with_members(c.members)));
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.members << ": " << read.error().message();
      EXPECT_EQ(read->http_port, c.port) << c.members;
      EXPECT_EQ(read->https_port, std::nullopt) << c.members;
    } else {
      ASSERT_FALSE(read.ok()) << c.members;
      EXPECT_EQ(read.error().message(), c.error) << c.members;
    }
  }
}

TEST(NewConnectionReader, RefusesWrongTypesAndNamesTheFirstMissingKey) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // A wrong type is reported ahead of missing keys: sysnr 0 wins although client and those after
  // it are absent. Among missing keys the field order decides, not the order in the text, so
  // password and customer alone give sid. Null for password is a wrong type, not a missing key.
  const Case cases[] = {
      {R"({"customer":"A","sid":"S","host":"h","address":"a","sysnr":0})",
       "invalid type: integer `0`, expected a string"},
      {R"({"customer":"A","sid":"S","host":"h","address":"a","sysnr":"00","client":"1","lang":"EN","role":"",)"
       R"("sapUser":"U"})",
       "missing field `password`"},
      {R"({"password":"x","customer":"A"})", "missing field `sid`"},
      {R"({"customer":"A","sid":"S","host":"h","address":"a","sysnr":"00","client":"1","lang":"EN","role":"",)"
       R"("sapUser":"U","password":null})",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto read = read_new_connection(parsed(c.text));
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().message(), c.error) << c.text;
  }
}

TEST(NewConnectionReader, ArrayFormNeedsExactlyTwelveValues) {
  // The array order has the two ports before the user, and the password last as the twelfth value.
  // Unset ports are written as null to hold their places.
  constexpr std::string_view eleven = R"("ACME","S4H","h","10.0.0.7","00","100","EN","dev",null,null,"U")";
  auto read = read_new_connection(parsed(fmt::format(R"([{},"secret"])", eleven)));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->http_port, std::nullopt);
  EXPECT_EQ(read->https_port, std::nullopt);
  EXPECT_EQ(read->sap_user, "U");
  EXPECT_EQ(read->password.view(), "secret");

  auto short_form = read_new_connection(parsed(fmt::format("[{}]", eleven)));
  ASSERT_FALSE(short_form.ok());
  EXPECT_EQ(short_form.error().message(), "invalid length 11, expected struct NewConnection with 12 elements");

  // Thirteen values must be refused, but the wording is left open.
  auto long_form = read_new_connection(parsed(fmt::format(R"([{},"secret",1])", eleven)));
  ASSERT_FALSE(long_form.ok());
  EXPECT_FALSE(long_form.error().message().empty());

  for (std::string_view text : {R"("ACME")", "7", "true", "null"}) {
    auto scalar = read_new_connection(parsed(text));
    ASSERT_FALSE(scalar.ok()) << text;
    EXPECT_EQ(scalar.error().message().rfind("invalid type: ", 0), 0u) << text;
    EXPECT_NE(scalar.error().message().find(", expected struct NewConnection"), std::string::npos)
        << scalar.error().message();
  }
}

TEST(SealingKeyReader, FollowsTheSameRules) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: read
  };
  // In the array form kid comes first and the PEM text second. The key itself is not examined at
  // this stage: "PEM" is accepted as text.
  const Case cases[] = {
      {R"({"kid":"k1","publicKeyPem":"PEM","other":1})", ""},
      {R"(["k1","PEM"])", ""},
      {R"({"publicKeyPem":"PEM"})", "missing field `kid`"},
      {R"({"kid":"k1"})", "missing field `publicKeyPem`"},
      {R"({"kid":1,"publicKeyPem":"PEM"})", "invalid type: integer `1`, expected a string"},
      {R"(["k1"])", "invalid length 1, expected struct SealingKey with 2 elements"},
      {R"("k1")", "invalid type: string \"k1\", expected struct SealingKey"},
  };
  for (const Case& c : cases) {
    auto read = read_sealing_key(parsed(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().message();
      EXPECT_EQ(read->kid, "k1");
      EXPECT_EQ(read->public_key_pem, "PEM");
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zelto::sap
