/*
 * Checks the requests that test a provider's API key and how the reply is read. A builder makes
 * the request from a base URL and a key; the reader sends it and returns nothing when the key is
 * accepted, or else a message that starts with the provider's name. Replies come from a local fake
 * server, so no real provider is contacted.
 */
#include "cli/src/credentials/key_probes.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/test_loop.hpp"

namespace zelto::credentials {
namespace {

using zelto::testing::FakeProviderServer;
using zelto::testing::FakeReply;

TEST(KeyProbes, RequestPins) {
  // The trailing slash and both "/anthropic" parts are removed before "/models" is added, so an
  // address meant for the Anthropic-style API still leads to the model list.
  const auto deepseek = deepseek_key_probe("https://d.test/anthropic/anthropic/", "sk-1");
  EXPECT_EQ(deepseek.method, "GET");
  EXPECT_EQ(deepseek.url, "https://d.test/models");
  ASSERT_EQ(deepseek.headers.size(), 1u);
  EXPECT_EQ(deepseek.headers[0].name, "Authorization");
  EXPECT_EQ(deepseek.headers[0].value, "Bearer sk-1");
  EXPECT_EQ(deepseek.timeout, key_probe_limit);

  const auto anthropic = anthropic_key_probe("https://a.test/", "sk-2");
  EXPECT_EQ(anthropic.url, "https://a.test/v1/models");
  ASSERT_EQ(anthropic.headers.size(), 2u);
  EXPECT_EQ(anthropic.headers[0].name, "x-api-key");
  EXPECT_EQ(anthropic.headers[0].value, "sk-2");
  EXPECT_EQ(anthropic.headers[1].name, "anthropic-version");
  EXPECT_EQ(anthropic.headers[1].value, "2023-06-01");
}

// Any 2xx status tried here accepts the key, 401 and 403 both mean it was rejected, and other
// statuses are quoted with their reason phrase.
TEST(KeyProbes, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {401, "DeepSeek rejected that key"},
      {403, "DeepSeek rejected that key"},
      {500, "DeepSeek answered 500 Internal Server Error"},
      {404, "DeepSeek answered 404 Not Found"},
  };
  zelto::testing::TestLoop loop;
  const auto client = zelto::testing::real_time_http_client();
  for (const auto& c : cases) {
    FakeProviderServer server({FakeReply::with_body(c.status, "{}")});
    auto request = deepseek_key_probe(server.url(), "sk-secret-marker");
    EXPECT_EQ(loop.run(read_key_probe_reply(*client, std::move(request), "DeepSeek")), c.expected) << c.status;
    // Exactly one request, even after a 500: the probe does not retry.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/models");
  }
}

TEST(KeyProbes, UnreachableAndStalledServers) {
  zelto::testing::TestLoop loop;
  const auto client = zelto::testing::real_time_http_client();
  auto closed = loop.run(read_key_probe_reply(*client, deepseek_key_probe("http://127.0.0.1:1", "sk-secret-marker"),
                                              "DeepSeek"));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->starts_with("DeepSeek unreachable: ")) << *closed;
  // The message must not repeat the key, even though the failed request carried it.
  EXPECT_EQ(closed->find("sk-secret-marker"), std::string::npos);

  FakeReply stall;
  stall.stall_before_head = true;
  FakeProviderServer server({stall});
  auto request = anthropic_key_probe(server.url(), "sk-secret-marker");
  // Replaces the normal limit so that the stalled server costs the test 200 ms. Running out of
  // time is reported as unreachable, like a refused connection.
  request.timeout = std::chrono::milliseconds(200);
  auto stalled = loop.run(read_key_probe_reply(*client, std::move(request), "Anthropic"));
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(stalled->starts_with("Anthropic unreachable: ")) << *stalled;
}

}  // namespace
}  // namespace zelto::credentials
