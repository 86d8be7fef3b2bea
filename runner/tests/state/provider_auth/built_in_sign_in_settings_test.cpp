// The sign-in client ids and the originator given when zelto runs.
#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zelto::provider_auth {
namespace {

TEST(BuiltInSignInSettings, TheClientIdsAndTheOriginatorComeFromTheirVariablesWhenSet) {
  // A lookup that finds nothing yields the build's own values. They serve as the yardstick below,
  // so the test holds whatever the build was given.
  const agent::SignInSettings built = built_in_sign_in_settings([](const char*) { return std::optional<std::string>(); });
  // The sign-in server's variable is put in the map on purpose: if the settings ever read it, the
  // comparison of the servers with the build's would fail.
  const std::map<std::string, std::string> variables{{"ZELTO_GROK_CLIENT_ID", "grok-app"},
                                                     {"ZELTO_CHATGPT_CLIENT_ID", "app_123"},
                                                     {"ZELTO_CHATGPT_ORIGINATOR", "zelto_cli"},
                                                     {"ZELTO_CHATGPT_SIGNIN_SERVER", "https://not-read.test"}};
  // A name missing from the map comes back as nullopt, which stands for a variable that is not
  // set.
  const agent::SignInSettings given = built_in_sign_in_settings([&](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
  EXPECT_EQ(given.grok_client_id, "grok-app");
  EXPECT_EQ(given.chatgpt_client_id, "app_123");
  EXPECT_EQ(given.chatgpt_originator, "zelto_cli");
  // Only those three: the servers stay the build's.
  EXPECT_EQ(given.chatgpt_signin_server, built.chatgpt_signin_server);
  EXPECT_EQ(given.default_grok_issuer, built.default_grok_issuer);

  // An empty variable counts as unset.
  const agent::SignInSettings blank = built_in_sign_in_settings(
      [](const char*) { return std::optional<std::string>(""); });
  // Compared with the build's values, not with an empty string, because a blank variable must fall
  // back to what the build carries.
  EXPECT_EQ(blank.grok_client_id, built.grok_client_id);
  EXPECT_EQ(blank.chatgpt_originator, built.chatgpt_originator);
}

}  // namespace
}  // namespace zelto::provider_auth
