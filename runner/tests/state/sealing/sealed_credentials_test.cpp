/*
 * Checks that a credentials record sealed under an account key comes back equal, and that a bad
 * record is refused when sealing or when opening. Both tests build on one sample record and on
 * keys filled from a single byte, so a different fill gives a different key.
 */
#include "runner/src/state/sealing/sealed_credentials.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/tests/support/filled_key.hpp"

namespace zelto::sealing {
namespace {

keys::SecretKey account_key(std::uint8_t fill) { return testing::filled_key(fill); }

credentials::Credentials sample() {
  credentials::Credentials c;
  c.deepseek = credentials::ApiKeyCredential{"sk-ds", std::string("https://d.test/anthropic"), 10};
  c.custom["custom:mine"] = credentials::CustomProvider{
      "Mine", roster::CustomApi::messages, "https://m.test", "", {{"m1", std::nullopt, 8000, {}, true}}, 5};
  c.changed_at = {{"deepseek", 1.5}, {"custom:mine", 2.0}};
  return c;
}

TEST(SealedCredentials, RoundTripUnderTheCredentialsKind) {
  const keys::SecretKey key = account_key(9);
  const auto sealed = seal_credentials_blob(key.bytes(), sample());
  ASSERT_TRUE(sealed.ok());
  // The sample is rebuilt here, so its fields must stay fixed values for the comparison to hold.
  EXPECT_EQ(*open_credentials_blob(key.bytes(), *sealed), sample());
  // Another kind or another key does not open it.
  EXPECT_FALSE(open_envelope(key.bytes(), kind_roster, *sealed).ok());
  EXPECT_FALSE(open_credentials_blob(account_key(8).bytes(), *sealed).ok());
  // The plain text inside is the compact form.
  const auto opened = open_envelope(key.bytes(), kind_credentials, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), *credentials::serialize_credentials(sample()));
}

TEST(SealedCredentials, RefusesWhatCannotBeWrittenOrRead) {
  const keys::SecretKey key = account_key(9);
  credentials::Credentials bad = sample();
  // JSON has no way to write infinity, so sealing must fail rather than store text that no reader
  // accepts.
  bad.changed_at["deepseek"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(seal_credentials_blob(key.bytes(), bad).ok());
  // This is valid JSON sealed under the right key and kind, so the envelope itself opens; the
  // refusal comes from reading a number as the deepseek record.
  const std::string not_a_record = R"({"deepseek":1})";
  const auto sealed = seal_envelope(key.bytes(), kind_credentials, keys::text_bytes(not_a_record));
  ASSERT_TRUE(sealed.ok());
  EXPECT_FALSE(open_credentials_blob(key.bytes(), *sealed).ok());
}

}  // namespace
}  // namespace zelto::sealing
