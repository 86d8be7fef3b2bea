// The Runner's own secrets, whatever their shape, never show in a log line:
// the App keeps their values current as credentials and keys change.
#include "runner/src/state/secrets/known_secrets_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/base/log.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace zelto::secrets {
namespace {

// Logs `text` at every level, as outside text would arrive, and gives the
// lines.
std::vector<std::string> logged(std::string_view text) {
  // Capturing from the lowest level keeps all five lines, one for each level in the loop.
  testing::LogCapture capture("trace");
  for (const log::Level level : {log::Level::trace, log::Level::debug, log::Level::info, log::Level::warn,
                                 log::Level::error})
    log::event(level, "zelto::app", "outside text", {{"text", text}});
  return capture.lines();
}

bool shows(const std::vector<std::string>& lines, std::string_view secret) {
  return testing::has_line(lines, secret);
}

TEST(KnownSecretsState, CredentialsAndMachineKeysAreHiddenInEveryLogLine) {
  // The fixture starts unopened because the production keys have to be chosen before the app
  // opens.
  testing::AppFixture f{testing::AppFixture::Unopened{}};
  f.use_production_keys();
  f.open();
  app::App& app = f.app();
  // Shapes no pattern knows.
  const std::string first_key = "ds-plain-key-0001-abcdef";
  const std::string second_key = "ds-plain-key-0002-ghijkl";
  const std::string custom_key = "custom-server-key-9876";
  ASSERT_TRUE(credentials::store_api_key_credential(app, "deepseek", {first_key, std::nullopt, 1}).ok());
  ASSERT_TRUE(credentials::update_credentials(app, "custom:m",
                                 credentials::CustomProvider{"M", roster::CustomApi::responses, "http://127.0.0.1:1",
                                                             custom_key, {}, 1})
                  .ok());
  ASSERT_TRUE(credentials::store_chatgpt_sign_in(app, credentials::ChatGptTokens{"chatgpt-access-token-1", "chatgpt-refresh-token-1",
                                                                    std::nullopt, "acct", std::nullopt, 9})
                  .ok());
  testing::FakeAddBot add_bot;
  ASSERT_TRUE(identity::create_identity(app, "Ada", add_bot.function()).ok());
  // These values are generated while the identity is created, so they can't be written in the test
  // and are read back from the app's state.
  const std::string master = app.identity.file.copy()->master_secret;
  const std::string machine = app.identity.machine.copy()->machine_secret;
  const std::string account = app.identity.machine.copy()->account_dek;

  const std::vector<std::string> held = {first_key, custom_key, "chatgpt-access-token-1", "chatgpt-refresh-token-1",
                                         master, machine, account};
  // The held values are joined into one text, so a single line has to hide several secrets at
  // once, not just the first match.
  std::string text = "the server said:";
  for (const std::string& value : held) text += " " + value;
  const std::vector<std::string> lines = logged(text);
  // Checked before lines[0] is used below, and it proves that no level was dropped.
  ASSERT_EQ(lines.size(), 5u);
  // Searches the lines of all levels for each value, so hiding at just some levels would fail.
  for (const std::string& value : held) EXPECT_FALSE(shows(lines, value)) << value << "\n" << lines[0];
  // The marker gives the length of what it hides: the first value, ds-plain-key-0001-abcdef, has
  // 24 characters. The words before it stay readable.
  EXPECT_TRUE(shows(lines, "the server said: «redacted 24 chars»")) << lines[0];

  // A changed key is hidden from then on; the one it replaced is ordinary
  // text again, since the Runner no longer holds it.
  ASSERT_TRUE(credentials::store_api_key_credential(app, "deepseek", {second_key, std::nullopt, 2}).ok());
  const std::vector<std::string> after = logged(first_key + " " + second_key);
  // Both keys have 24 characters, so the old one is written out in the expected text to show which
  // of the two is hidden.
  EXPECT_TRUE(shows(after, first_key + " «redacted 24 chars»")) << after[0];
}

TEST(KnownSecretsState, APluginsSecretsAreKnownWithTheirTokensButNotTheirOrdinaryMembers) {
  testing::AppFixture f;
  app::App& app = f.app();
  // One secret is a bare string and the other an object as a token reply would hold. Of the
  // object's members the access token must be hidden, while the scope has to stay readable in
  // logs.
  const std::vector<json::Value> secrets = {
      json::Value("plugin-secret-value-1"),
      json::Value(json::Object{{"access_token", json::Value("oauth-access-token-22")},
                               {"scope", json::Value("read:org repo")},
                               {"token_type", json::Value("Bearer")}}),
  };
  note_plugin_secrets(app, "github", secrets);
  const std::vector<std::string> lines = logged("plugin-secret-value-1 oauth-access-token-22 read:org repo");
  // Both hidden values have 21 characters, so the same marker appears twice, followed by the
  // untouched scope.
  EXPECT_TRUE(shows(lines, "text=«redacted 21 chars» «redacted 21 chars» read:org repo")) << lines[0];
  // Noting an empty list replaces what was known for this plugin, so its former secret is ordinary
  // text again.
  note_plugin_secrets(app, "github", {});
  EXPECT_TRUE(shows(logged("plugin-secret-value-1"), "text=plugin-secret-value-1"));
}

}  // namespace
}  // namespace zelto::secrets
