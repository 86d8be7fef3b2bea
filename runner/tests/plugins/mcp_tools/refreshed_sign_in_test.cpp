// A tool call whose access token expired while its connection lived,
// against a real token endpoint that rotates its tokens: the transport
// renews the token, the call goes on, and the refreshed sign-in is saved
// with the origin of the server; tokens that did not change write nothing,
// and a save that fails is logged while the call's result stays. No
// token or argument reaches the logs.
#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/write.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/tests/plugins/mcp_tools/mcp_test_samples.hpp"
#include "runner/tests/plugins/mcp_tools/tool_calls.hpp"
#include "runner/tests/support/local_server_process.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::error_text;
using testing::part_texts;
using testing::ToolCalls;

using testing::parse_json;

json::Value answers(std::initializer_list<std::string_view> bodies) {
  json::Array out;
  for (std::string_view body : bodies) out.push_back(json::Value(json::Object{{"status", json::Value(200)}, {"body", parse_json(body)}}));
  return json::Value(std::move(out));
}

// Every access token is good for the handshake; a tools/call takes the
// first none at all, the second twice, the third always.
json::Value rotating_oauth_server() {
  json::Value config = parse_json(R"({
    "require_bearer": ["secret-access-1", "secret-access-2", "secret-access-3"],
    "token_calls": {"secret-access-1": 0, "secret-access-2": 2},
    "www_authenticate": ["Bearer error=\"invalid_token\""]})");
  json::Object routes;
  routes.set("/meta", answers({R"({"issuer":"{base}","authorization_endpoint":"{base}/authorize","token_endpoint":"{base}/token"})"}));
  routes.set("/token",
             answers({R"({"access_token":"secret-access-2","token_type":"bearer","refresh_token":"secret-refresh-2","expires_in":1,"scope":""})",
                      R"({"access_token":"secret-access-3","token_type":"bearer","refresh_token":"secret-refresh-3","expires_in":1})"}));
  config.as_object().set("routes", json::Value(std::move(routes)));
  return config;
}

TEST(RefreshedSignIn, AnExpiredTokenIsRenewedDuringTheCallAndSavedWithTheOrigin) {
  testing::LogCapture capture("trace");
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(folder.path(), rotating_oauth_server());
  ASSERT_NE(server.port(), 0);
  ToolCalls calls([&](const ToolCalls&) {
    plugins::OauthSignIn oauth;
    oauth.auth_server_metadata_url = server.url("/meta");
    return plugins::ServerSpec(testing::http_server(server.url("/mcp"), plugins::AuthSpec(oauth)));
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(installed::save_server_sign_in(
                  calls.live.app(), "acme", "main",
                  parse_json(R"({"client_id":"client-1","signed_in_at":1.5,"tokens":{"access_token":"secret-access-1",)"
                        R"("token_type":"bearer","refresh_token":"secret-refresh-1","expires_in":1}})"))
                  .ok());
  auto saved = [&] {
    return *installed::with_plugin_lock(calls.live.app(), [](installed::PluginState& state) {
      return installed::get_secret(state, "acme", "oauth:main");
    });
  };
  const std::filesystem::path secrets = calls.live.f.home() / "plugins" / "secrets.json";
  auto echo = calls.tool("echo");

  // The first call's token has expired: renewed, the call answered, and
  // the new sign-in saved as exactly these four keys.
  auto first = calls.call(*echo, parse_json(R"({"n":"secret-argument"})"));
  ASSERT_TRUE(first.ok()) << error_text(first);
  EXPECT_EQ(part_texts(first->content), std::vector<std::string>{R"(echo:{"n": "secret-argument"})"});
  json::Value renewed = saved();
  EXPECT_EQ(renewed.as_object().size(), 4U);
  EXPECT_EQ(renewed.find("client_id")->as_string(), "client-1");
  EXPECT_EQ(renewed.find("origin")->as_string(), origin);
  ASSERT_TRUE(renewed.find("signed_in_at")->is_float());
  EXPECT_NE(renewed.find("signed_in_at")->float_value(), 1.5);
  EXPECT_EQ(json::write_compact(*renewed.find("tokens")),
            R"({"access_token":"secret-access-2","expires_in":1,"refresh_token":"secret-refresh-2","token_type":"bearer"})");

  // Still good: nothing is written.
  const std::string written = testing::read_file(secrets.string());
  ASSERT_TRUE(calls.call(*echo, parse_json("{}")).ok());
  EXPECT_EQ(testing::read_file(secrets.string()), written);

  // Expired again, and the save fails: logged, and the result is the same.
  std::filesystem::remove(secrets);
  std::filesystem::create_directories(secrets / "in-the-way");
  auto third = calls.call(*echo, parse_json("{}"));
  std::filesystem::remove_all(secrets);
  ASSERT_TRUE(third.ok()) << error_text(third);
  EXPECT_EQ(part_texts(third->content), std::vector<std::string>{"echo:{}"});

  // The refresh token rotated: each renewal sent the latest one.
  const std::vector<json::Value> refreshes = server.requests("POST", "/token");
  ASSERT_EQ(refreshes.size(), 2U);
  EXPECT_NE(refreshes[0].find("body")->as_string().find("refresh_token=secret-refresh-1&"), std::string::npos);
  EXPECT_NE(refreshes[1].find("body")->as_string().find("refresh_token=secret-refresh-2&"), std::string::npos);
  std::vector<std::string> call_tokens;
  for (const json::Value& post : server.requests("POST", "/mcp")) {
    if (post.find("body")->as_string().find("\"tools/call\"") != std::string::npos)
      call_tokens.push_back(testing::logged_header(post, "authorization"));
  }
  EXPECT_EQ(call_tokens, (std::vector<std::string>{"Bearer secret-access-1", "Bearer secret-access-2",
                                                   "Bearer secret-access-2", "Bearer secret-access-2",
                                                   "Bearer secret-access-3"}));

  const std::vector<std::string> lines = capture.lines();
  EXPECT_TRUE(testing::has_line_with(lines, {"WARN saving a refreshed sign-in", "error=", "plugin=acme", "server=main"}));
  EXPECT_EQ(testing::lines_with(lines, "secret-"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelto::mcp_tools
