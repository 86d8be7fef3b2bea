// A key handed to the provider methods stays in credentials.json: no log
// line at any level, error text, event or other file of the data folder
// (the database and its log included) ever holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/src/json/parse.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::provider_api {
namespace {

using zelto::testing::FakeProviderServer;
using zelto::testing::FakeReply;

// The one key used in all the calls below, so a single text can be searched for in files, logs,
// errors and events.
constexpr std::string_view marker = "sk-MARKER-7f3a9c1e5b2d4680";

// Reads in binary mode, so that the database's bytes arrive unchanged. A path that cannot be
// opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ProviderKeyMarker, NeverLeavesCredentialsJson) {
  // The path picks the outcome: 401 for a refused key, 500 for a failing server, 403 for the usage
  // lookup, and a model list for the rest. The prefixes are tested first, so a usage path below
  // "/refuse" would still get 401.
  FakeProviderServer server([](const zelto::testing::RecordedRequest& request) {
    if (request.target.starts_with("/refuse")) return FakeReply::with_body(401, "{}");
    if (request.target.starts_with("/fail")) return FakeReply::with_body(500, "{}");
    if (request.target.ends_with("/usage")) return FakeReply::with_body(403, "{}");
    return FakeReply::with_body(200, R"({"data":[{"id":"m1"}]})");
  });
  // The fixture starts unopened, so that the choice of production keys is in place before the app
  // opens.
  testing::AppFixture fixture{testing::AppFixture::Unopened{}};
  fixture.use_production_keys();
  fixture.open();
  fixture.give_machine_record();
  const std::string url = server.url();
  const credentials::ProviderEndpoints endpoints{url + "/ok", url + "/refuse", url + "/zen", url + "/zen/go"};
  local_api::MethodRegistry registry = local_api::standard_methods();
  // The standard set already has methods with these names. Adding these afterwards makes the calls
  // use the fake server's endpoints.
  registry.add(provider_key_methods(endpoints));
  const std::string key(marker);
  const std::pair<std::string, std::string> calls[] = {
      {"providers.connect_deepseek", R"({"api_key":"KEY"})"},
      {"providers.connect_anthropic", R"({"api_key":"KEY"})"},
      {"providers.connect_anthropic", R"({"api_key":"KEY","base_url":"URL/fail"})"},
      {"providers.connect_opencode", R"({"api_key":"KEY"})"},
      {"providers.connect_opencode_go", R"({"api_key":"KEY"})"},
      // A closed port: the transport's own error text.
      {"providers.connect_deepseek", R"({"api_key":"KEY","base_url":"http://127.0.0.1:1"})"},
      {"providers.list_models", R"({"api":"responses","api_key":"KEY","base_url":"URL/ok"})"},
      {"providers.connect_custom", R"({"name":"Mine","api":"messages","api_key":"KEY","base_url":"URL/ok"})"},
      {"providers.connect_custom", R"({"name":"Refused","api_key":"KEY","base_url":"URL/refuse"})"},
      {"providers.api_key", R"({"kind":"deepseek"})"},
  };
  // The capture has to exist before the first call, or lines logged by the calls would be missed.
  zelto::testing::LogCapture log;
  std::vector<std::string> errors;
  std::size_t accepted = 0;
  for (const auto& [method, text] : calls) {
    std::string params = text;
    // The loop ends because the marker does not contain "KEY": "MARKER" has K, E, R. The address
    // put in for "URL" must likewise not contain its own placeholder.
    for (auto at = params.find("KEY"); at != std::string::npos; at = params.find("KEY")) params.replace(at, 3, key);
    for (auto at = params.find("URL"); at != std::string::npos; at = params.find("URL")) params.replace(at, 3, url);
    local_api::MethodCall call{fixture.shared_app(), *json::parse(params), method};
    auto reply = zelto::testing::run_real_time(local_api::dispatch_api_request(registry, std::move(call)));
    // Five calls succeed: DeepSeek at "/ok", OpenCode Zen, the model listing, the custom provider
    // "Mine" and reading the key back. Five fail: Anthropic twice, OpenCode Go, the closed port
    // and the custom provider "Refused". Zen and Go get the same 403 from the usage path, and just
    // Go treats it as a refusal.
    if (reply.ok()) {
      ++accepted;
    } else {
      errors.push_back(reply.error().message());
    }
  }
  // Both kinds of outcome were exercised, and the key was stored.
  EXPECT_EQ(accepted, 5u);
  EXPECT_EQ(errors.size(), 5u);
  // This search must succeed. Without a key that was really stored, the searches below would pass
  // and prove nothing.
  EXPECT_NE(file_bytes(fixture.home() / "credentials.json").find(marker), std::string::npos);

  for (const std::string& error : errors) EXPECT_EQ(error.find(marker), std::string::npos) << error;
  // An empty log would let the loop below pass without looking at a single line.
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
  for (const std::string& event : fixture.take_events()) EXPECT_EQ(event.find(marker), std::string::npos) << event;
  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.home())) {
    // The file that may hold the key is skipped by name. The count of the others shows that the
    // walk did find files to search.
    if (!entry.is_regular_file() || entry.path().filename() == "credentials.json") continue;
    ++scanned;
    EXPECT_EQ(file_bytes(entry.path()).find(marker), std::string::npos) << entry.path();
  }
  // machine.json and the database at least.
  EXPECT_GE(scanned, 2u);
}

}  // namespace
}  // namespace zelto::provider_api
