#include "runner/src/state/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/credentials/credentials_file.hpp"
#include "runner/src/state/credentials/credentials_merge.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::credentials {
namespace {

constexpr std::string_view empty_file =
    "{\n  \"deepseek\": null,\n  \"anthropic\": null,\n  \"opencode\": null,\n  \"opencode_go\": null,\n"
    "  \"chatgpt\": null,\n  \"grok\": null,\n  \"custom\": {},\n  \"changed_at\": {}\n}";

Credentials full_record() {
  Credentials c;
  c.anthropic = ApiKeyCredential{"sk-ant", std::string("https://a.test"), 10};
  c.opencode_go = ApiKeyCredential{"sk-go", std::nullopt, 11};
  c.grok = GrokTokens{"at", "rt", std::nullopt, std::nullopt, std::nullopt, 99};
  c.custom["custom:mine"] =
      CustomProvider{"Mine", roster::CustomApi::messages, "https://m.test", "", {{"m1", std::nullopt, 8000, {}, true}}, 5};
  c.changed_at = {{"anthropic", 1.5}, {"custom:mine", 2.0}};
  return c;
}

TEST(CredentialsJson, FileAndCompactForms) {
  EXPECT_EQ(*serialize_credentials_pretty(Credentials{}), empty_file);
  std::string compact(empty_file);
  std::erase_if(compact, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_EQ(*serialize_credentials(Credentials{}), compact);
  EXPECT_EQ(*serialize_credentials(full_record()),
            R"({"deepseek":null,"anthropic":{"api_key":"sk-ant","base_url":"https://a.test","connected_at":10},)"
            R"("opencode":null,"opencode_go":{"api_key":"sk-go","connected_at":11},"chatgpt":null,)"
            R"("grok":{"access_token":"at","refresh_token":"rt","id_token":null,"account_id":null,"email":null,)"
            R"("expires_at":99},"custom":{"custom:mine":{"name":"Mine","api":"messages","base_url":"https://m.test",)"
            R"("api_key":"","models":[{"id":"m1","context_window":8000,"images":true}],"created_at":5}},)"
            R"("changed_at":{"anthropic":1.5,"custom:mine":2.0}})");
  EXPECT_EQ(read_credentials_json(*serialize_credentials_pretty(full_record())).value_or(Credentials{}),
            full_record());
  Credentials infinite;
  infinite.changed_at["deepseek"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(serialize_credentials(infinite).ok());
}

TEST(CredentialsJson, Reading) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"unknown key", R"({"other": 1, "deepseek": null})", true},
      {"hyphenated key is unknown", R"({"opencode-go": {"api_key": "k"}})", true},
      {"key without connected_at", R"({"anthropic": {"api_key": "k"}})", false},
      {"connected_at not an integer", R"({"anthropic": {"api_key": "k", "connected_at": 1.5}})", false},
      {"duplicate key", R"({"deepseek": null, "deepseek": null})", false},
      {"duplicate change time", R"({"changed_at": {"grok": 1, "grok": 1}})", false},
      {"duplicate custom provider",
       R"({"custom": {"custom:x": {"name": "X", "api": "responses", "base_url": "u", "models": [], "created_at": 1},)"
       R"( "custom:x": {"name": "X", "api": "responses", "base_url": "u", "models": [], "created_at": 1}}})",
       false},
      {"custom without api_key",
       R"({"custom": {"custom:x": {"name": "X", "api": "responses", "base_url": "u", "models": [], "created_at": 1}}})",
       true},
      {"unknown api",
       R"({"custom": {"custom:x": {"name": "X", "api": "completions", "base_url": "u", "models": [], "created_at": 1}}})",
       false},
      {"chatgpt without account_id", R"({"chatgpt": {"access_token": "a", "refresh_token": "r", "expires_at": 1}})",
       false},
      {"grok without account_id", R"({"grok": {"access_token": "a", "refresh_token": "r", "expires_at": 1}})", true},
      {"negative expires_at",
       R"({"grok": {"access_token": "a", "refresh_token": "r", "expires_at": -1}})", false},
      {"array", "[]", false},
      {"trailing text", "{} x", false},
      {"null custom", R"({"custom": null})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_credentials_json(c.text).ok(), c.reads) << c.name;
}

TEST(CredentialsFile, LoadingStampsConnectedProvidersWithoutATimeOnce) {
  testing::TempFolder home;
  testing::ManualClock clock;
  // No file: the default record, and no file is made.
  EXPECT_EQ(load_credentials(home.path(), clock), Credentials{});
  EXPECT_FALSE(std::filesystem::exists(data_folder::credentials_json_path(home.path())));

  Credentials stored = full_record();
  stored.changed_at.erase("custom:mine");
  ASSERT_TRUE(store_credentials(home.path(), stored).ok());
  clock.advance(std::chrono::milliseconds(250));
  const Credentials loaded = load_credentials(home.path(), clock);
  EXPECT_EQ(loaded.changed_at.at("anthropic"), 1.5);
  EXPECT_DOUBLE_EQ(loaded.changed_at.at("opencode-go"), 1'700'000'000.25);
  EXPECT_DOUBLE_EQ(loaded.changed_at.at("grok"), 1'700'000'000.25);
  EXPECT_DOUBLE_EQ(loaded.changed_at.at("custom:mine"), 1'700'000'000.25);
  EXPECT_EQ(read_credentials_file(data_folder::credentials_json_path(home.path())), loaded);
  EXPECT_EQ(testing::file_mode(data_folder::credentials_json_path(home.path())), 0600u);

  const auto before = testing::read_file(data_folder::credentials_json_path(home.path()));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(load_credentials(home.path(), clock), loaded);
  EXPECT_EQ(testing::read_file(data_folder::credentials_json_path(home.path())), before);
}

TEST(CredentialsFile, ADamagedFileIsSetAsideBeforeAnythingReplacesIt) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"wrong shape", R"({"anthropic": {"api_key": "k"}})"},
      {"not json", "{not json"},
      {"cut in half", R"({"anthropic": {"api_key": "sk-ant-012345", "conne)"},
  };
  for (const Case& c : cases) {
    testing::TempFolder home;
    testing::ManualClock clock;
    const auto path = data_folder::credentials_json_path(home.path());
    home.write("credentials.json", c.text);
    testing::LogCapture log("zelto=error");
    EXPECT_EQ(load_credentials(home.path(), clock), Credentials{}) << c.name;
    const auto aside = data_folder::set_aside_path(path, 1'700'000'000);
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    EXPECT_EQ(testing::read_file(aside), c.text) << c.name;
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_NE(log.lines()[0].find("reading credentials.json; opening without it path=" + path.string() +
                                  " moved_to=" + aside.string()),
              std::string::npos)
        << log.lines()[0];
  }
}

TEST(CredentialsFile, BesideARunningServeNothingIsWritten) {
  testing::TempFolder home;
  testing::ManualClock clock;
  const auto path = data_folder::credentials_json_path(home.path());
  home.write("credentials.json", "{not json");
  testing::LogCapture log("zelto=error");
  EXPECT_EQ(load_credentials(home.path(), clock, false), Credentials{});
  EXPECT_EQ(testing::read_file(path), "{not json");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("path=" + path.string()), std::string::npos);

  // A provider without a change time is stamped in memory only.
  Credentials stored;
  stored.deepseek = ApiKeyCredential{"k", std::nullopt, 1};
  ASSERT_TRUE(store_credentials(home.path(), stored).ok());
  const std::string before = testing::read_file(path);
  EXPECT_TRUE(load_credentials(home.path(), clock, false).changed_at.contains("deepseek"));
  EXPECT_EQ(testing::read_file(path), before);
}

// In a child without root's right to write into a read-only folder.
ZELTO_CHILD_BODY(FailedCredentialsWriteAtLoad) {
  testing::drop_root_privileges();
  testing::TempFolder home;
  testing::ManualClock clock;
  Credentials stored;
  stored.deepseek = ApiKeyCredential{"k", std::nullopt, 1};
  ASSERT_TRUE(store_credentials(home.path(), stored).ok());
  std::filesystem::permissions(home.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  testing::LogCapture log("zelto=error");
  const Credentials loaded = load_credentials(home.path(), clock);
  std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(loaded.changed_at.contains("deepseek"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("saving credentials"), std::string::npos);
}

TEST(CredentialsFile, AFailedWriteAtLoadIsLoggedAndTheStampsKept) {
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("FailedCredentialsWriteAtLoad")));
}

TEST(CredentialsMerge, ProviderByProviderTheNewerTimeWins) {
  const ApiKeyCredential local_key{"local", std::nullopt, 1};
  const ApiKeyCredential remote_key{"remote", std::nullopt, 2};
  struct Case {
    const char* name;
    std::optional<double> local_time;
    std::optional<double> remote_time;
    bool remote_present;
    bool adopted;
    bool local_newer;
  };
  const Case cases[] = {
      {"equal times", 5, 5, true, false, false},
      {"remote newer", 5, 6, true, true, false},
      {"remote newer and absent", 5, 6, false, true, false},
      {"local newer", 6, 5, true, false, true},
      {"only local has a time", 5, std::nullopt, true, false, true},
      {"only remote has a time", std::nullopt, 5, true, true, false},
      {"neither", std::nullopt, std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    Credentials local;
    local.deepseek = local_key;
    if (c.local_time) local.changed_at["deepseek"] = *c.local_time;
    Credentials remote;
    if (c.remote_present) remote.deepseek = remote_key;
    if (c.remote_time) remote.changed_at["deepseek"] = *c.remote_time;
    const Credentials remote_before = remote;
    const MergeOutcome outcome = merge_credentials_by_changed_at(local, remote);
    EXPECT_EQ(outcome.adopted, c.adopted ? std::vector<std::string>{"deepseek"} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(outcome.local_newer, c.local_newer) << c.name;
    EXPECT_EQ(local.deepseek, c.adopted ? remote.deepseek : std::optional(local_key)) << c.name;
    if (c.adopted) {
      EXPECT_EQ(local.changed_at.at("deepseek"), *c.remote_time) << c.name;
    }
    EXPECT_EQ(remote, remote_before) << c.name;
  }
}

TEST(CredentialsMerge, CustomProvidersInByteOrderAndOnlyWithATime) {
  const CustomProvider provider{"P", roster::CustomApi::chat_completions, "u", "k", {}, 1};
  Credentials local;
  local.custom["custom:gone"] = provider;
  local.changed_at["custom:gone"] = 1;
  Credentials remote;
  remote.custom["custom:b"] = provider;
  remote.custom["custom:a"] = provider;
  remote.custom["custom:untimed"] = provider;
  remote.changed_at = {{"custom:b", 3}, {"custom:a", 3}, {"custom:gone", 2}, {"grok", 1}};
  const MergeOutcome outcome = merge_credentials_by_changed_at(local, remote);
  EXPECT_EQ(outcome.adopted, (std::vector<std::string>{"grok", "custom:a", "custom:b", "custom:gone"}));
  EXPECT_FALSE(outcome.local_newer);
  EXPECT_TRUE(local.custom.contains("custom:a"));
  EXPECT_FALSE(local.custom.contains("custom:gone"));
  EXPECT_FALSE(local.custom.contains("custom:untimed"));
}

TEST(CredentialsRows, ConnectedIdsAndRowInputs) {
  const Credentials c = full_record();
  EXPECT_EQ(connected_provider_ids(c), (std::vector<std::string>{"anthropic", "opencode-go", "grok", "custom:mine"}));
  const auto inputs = provider_row_inputs(c);
  ASSERT_TRUE(inputs.anthropic.has_value());
  EXPECT_EQ(inputs.anthropic->base_url, "https://a.test");
  ASSERT_EQ(inputs.custom.size(), 1u);
  EXPECT_EQ(inputs.custom[0].id, "custom:mine");
  EXPECT_TRUE(is_custom_provider_id("custom:"));
  EXPECT_FALSE(is_custom_provider_id("custom"));
  EXPECT_EQ(api_key_credential(c, "opencode-go")->api_key, "sk-go");
  EXPECT_FALSE(api_key_credential(c, "grok").has_value());
}

}  // namespace
}  // namespace zelto::credentials
