// plugins/secrets.json: values protected at rest.
#include "runner/src/state/data_folder/plugin_secrets_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/secrets/protected_values.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The members are built in the order they are declared, so folder must stay first: file and
// protector take their paths from it. The parent folders of file do not exist at the start, so a
// test that writes the file itself creates them first, while the saver creates them on its own.
struct PluginSecretsTest : ::testing::Test {
  TempFolder folder;
  fs::path file = folder.path() / "home" / "plugins" / "secrets.json";
  secrets::DataProtector protector{folder.path() / "key"};

  // Covers a text, an object that holds a fractional number, and a plugin without secrets, which
  // must survive a round trip as an empty entry.
  PluginSecrets sample() const {
    return PluginSecrets{
        {"github", {{"API_TOKEN", json::Value("ghp_secret1")}, {"oauth:mcp", json::Value(json::Object{
                                                                                {"access_token", "at-secret2"},
                                                                                {"expires_at", 1700000000.5},
                                                                            })}}},
        {"empty-plugin", {}},
    };
  }
};

TEST_F(PluginSecretsTest, SavedBytesNeverHoldThePlainValues) {
  ASSERT_TRUE(save_plugin_secrets_file(file, sample(), protector).ok());
  const std::string bytes = testing::read_file(file);
  // The search runs over the raw bytes, so a plain value would be found wherever it stood in the
  // file.
  EXPECT_EQ(bytes.find("ghp_secret1"), std::string::npos);
  EXPECT_EQ(bytes.find("at-secret2"), std::string::npos);
  // Pretty JSON: plugin ids and keys in the clear, every value a token.
  const json::Value tree = json::parse(bytes).value();
  ASSERT_TRUE(tree.is_object());
  EXPECT_EQ(tree.find("empty-plugin")->as_object().size(), 0u);
  const json::Value* token = tree.find("github")->find("API_TOKEN");
  ASSERT_TRUE(token && token->is_string());
  EXPECT_TRUE(token->as_string().starts_with("dp1:"));
  // The plugin empty-plugin comes first here although sample() lists github first, so the order in
  // the file does not follow the order of the initializer.
  EXPECT_TRUE(bytes.starts_with("{\n  \"empty-plugin\": {},\n  \"github\": {\n    \"API_TOKEN\": \"dp1:"));
  EXPECT_NE(bytes.back(), '\n');

  // The round trip gives back the JSON types as well: the sign-in returns as an object, not as its
  // text.
  EXPECT_EQ(load_plugin_secrets_file(file, protector), sample());
}

TEST_F(PluginSecretsTest, PlainValuesFromBeforeAreReadAndProtectedAtTheNextSave) {
  fs::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the loader opens it. Neither value has the token prefix, and both load as they stand, the
  // number 8080 as a number.
  std::ofstream(file) << R"({"github":{"API_TOKEN":"ghp_plain","PORT":8080}})";
  const auto loaded = load_plugin_secrets_file(file, protector);
  const PluginSecrets expected{{"github", {{"API_TOKEN", json::Value("ghp_plain")}, {"PORT", json::Value(8080)}}}};
  EXPECT_EQ(loaded, expected);
  // Saving what was loaded is the whole migration: the plain text is gone from the file
  // afterwards, and the same protector still reads equal values.
  ASSERT_TRUE(save_plugin_secrets_file(file, *loaded, protector).ok());
  EXPECT_EQ(testing::read_file(file).find("ghp_plain"), std::string::npos);
  EXPECT_EQ(load_plugin_secrets_file(file, protector), expected);
}

TEST_F(PluginSecretsTest, AValueMovedToAnotherKeyOrChangedDoesNotOpen) {
  ASSERT_TRUE(save_plugin_secrets_file(file, sample(), protector).ok());
  json::Value tree = json::parse(testing::read_file(file)).value();
  // The token of API_TOKEN copied under another key of another plugin, and
  // one character of the sign-in changed.
  json::Value moved = *tree.find("github")->find("API_TOKEN");
  // The copied token is intact and differs just in its place. It must still fail to open, because
  // a token is bound to the plugin and key it was made for.
  tree["other"]["API_TOKEN"] = moved;
  std::string& sign_in = tree["github"]["oauth:mcp"].as_string();
  // Index 10 lies behind the four characters of "dp1:", so the value still counts as a token and
  // is not read as a plain one. Choosing between A and B guarantees a real change whatever
  // character stood there.
  sign_in[10] = sign_in[10] == 'A' ? 'B' : 'A';
  std::ofstream(file, std::ios::trunc) << json::write_compact(tree);

  testing::LogCapture log;
  const auto loaded = load_plugin_secrets_file(file, protector);
  // A value that does not open is dropped by itself. The plugin github keeps its API_TOKEN and
  // loses the sign-in, and other remains as an empty entry.
  const PluginSecrets expected{{"github", {{"API_TOKEN", json::Value("ghp_secret1")}}},
                               {"empty-plugin", {}},
                               {"other", {}}};
  EXPECT_EQ(loaded, expected);
  const auto lines = log.lines();
  // Two values were damaged, so there is one warning for each, and the token that still opens adds
  // none.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("a stored plugin secret does not open; leaving it out"), std::string::npos);
    EXPECT_NE(line.find("protected value does not open"), std::string::npos);
    EXPECT_EQ(line.find("secret1"), std::string::npos);
  }
}

TEST_F(PluginSecretsTest, AFileThatIsNotAnObjectOfObjectsLoadsAsNone) {
  fs::create_directories(file.parent_path());
  // Both levels must be objects: a list at the top, or a number or list in place of a plugin's
  // keys, rejects the whole file. A token that does not open costs just that one value.
  for (std::string_view text : {"", "{", "[]", R"({"p":1})", R"({"p":[]})"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(load_plugin_secrets_file(file, protector), std::nullopt) << text;
  }
  // A missing file gives the same none as a malformed one, so the caller cannot tell them apart by
  // the result.
  EXPECT_EQ(load_plugin_secrets_file(folder.path() / "missing.json", protector), std::nullopt);
}

TEST_F(PluginSecretsTest, AValueThatCannotBeProtectedWritesNothing) {
  ASSERT_TRUE(save_plugin_secrets_file(file, sample(), protector).ok());
  const std::string before = testing::read_file(file);
  PluginSecrets broken = sample();
  // NaN has no JSON text, so this value fails before it can become a token, while the others in
  // the set are fine.
  broken["github"]["bad"] = json::Value(std::numeric_limits<double>::quiet_NaN());
  const Status saved = save_plugin_secrets_file(file, broken, protector);
  ASSERT_FALSE(saved.ok());
  // The message names the key and the plugin so the entry can be found, followed by the cause.
  EXPECT_EQ(saved.error().full_text(), "protecting secret bad of plugin github: a number is not finite");
  // One bad value stops the whole save: the earlier file stays byte for byte, with no partial
  // update.
  EXPECT_EQ(testing::read_file(file), before);
}

}  // namespace
}  // namespace zelto::data_folder
