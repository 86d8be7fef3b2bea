/*
 * Checks how an API key is tried out by asking a provider for its model list. Builder functions
 * make the GET request without sending it, so its URL and headers can be pinned directly.
 * read_key_probe_reply then sends such a request and gives an error text, or nothing when the key
 * was accepted. probe_provider_key does the whole job for a custom provider and also hands back
 * the models it found. The sending tests use a real-time client against local fake servers, driven
 * by a TestLoop.
 */
#include "runner/src/state/credentials/key_probes.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::credentials {
namespace {

using zelto::testing::FakeProviderServer;
using zelto::testing::FakeReply;

TEST(KeyProbes, RequestPins) {
  // The model list sits beside the /anthropic path, not under it, so both repeated segments and
  // the final slash are stripped before /models is added.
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

TEST(KeyProbes, StatusTable) {
  struct Case {
    std::uint16_t status;
    // Empty means the key was accepted; otherwise this is the text shown for the failure.
    std::optional<std::string> expected;
  };
  // The 204 row shows that success is not limited to 200. Both 401 and 403 blame the key, while
  // other failures report the status with its reason phrase and say nothing about the key.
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
    // A fresh server for each row holds exactly one reply, so requests cannot leak from one row
    // into the next.
    FakeProviderServer server({FakeReply::with_body(c.status, "{}")});
    auto request = deepseek_key_probe(server.url(), "sk-secret-marker");
    EXPECT_EQ(loop.run(read_key_probe_reply(*client, std::move(request), "DeepSeek")), c.expected) << c.status;
    // A single request even for the 500 row: a probe does not retry.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/models");
  }
}

TEST(KeyProbes, UnreachableAndStalledServers) {
  zelto::testing::TestLoop loop;
  const auto client = zelto::testing::real_time_http_client();
  // Port 1 on the loopback address is expected to have no listener, so the connection fails
  // without leaving the machine.
  auto closed = loop.run(read_key_probe_reply(*client, deepseek_key_probe("http://127.0.0.1:1", "sk-secret-marker"),
                                              "DeepSeek"));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->starts_with("DeepSeek unreachable: ")) << *closed;
  // The text wraps a transport error, and the key from the request headers must not end up in it.
  EXPECT_EQ(closed->find("sk-secret-marker"), std::string::npos);

  FakeReply stall;
  // The server accepts the request but holds back the response head, so the timeout is what ends
  // the probe.
  stall.stall_before_head = true;
  FakeProviderServer server({stall});
  auto request = anthropic_key_probe(server.url(), "sk-secret-marker");
  // Replaces key_probe_limit to keep the test short. A timeout is reported with the same
  // "unreachable" prefix as a failed connection.
  request.timeout = std::chrono::milliseconds(200);
  auto stalled = loop.run(read_key_probe_reply(*client, std::move(request), "Anthropic"));
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(stalled->starts_with("Anthropic unreachable: ")) << *stalled;
}

}  // namespace
}  // namespace zelto::credentials

namespace zelto::credentials {
namespace {

TEST(KeyProbes, CustomRequestPins) {
  // An empty key is allowed for custom providers and leaves the key header out instead of sending
  // it blank. The version header comes first here, so x-api-key is at index 1, the reverse of
  // anthropic_key_probe.
  const auto messages = custom_key_probe(roster::CustomApi::messages, "http://h.test", "");
  EXPECT_EQ(messages.url, "http://h.test/v1/models?limit=1000");
  ASSERT_EQ(messages.headers.size(), 1u);
  EXPECT_EQ(messages.headers[0].name, "anthropic-version");
  const auto keyed = custom_key_probe(roster::CustomApi::messages, "http://h.test", "k");
  ASSERT_EQ(keyed.headers.size(), 2u);
  EXPECT_EQ(keyed.headers[1].name, "x-api-key");
  // This base already carries /v1, so just /models is added. The messages base above has none and
  // gets /v1/models, matching what clean_custom_base_url leaves for each API.
  const auto chat = custom_key_probe(roster::CustomApi::chat_completions, "http://h.test/v1", "");
  EXPECT_EQ(chat.url, "http://h.test/v1/models");
  EXPECT_TRUE(chat.headers.empty());
  const auto responses = custom_key_probe(roster::CustomApi::responses, "http://h.test/v1", "k");
  ASSERT_EQ(responses.headers.size(), 1u);
  EXPECT_EQ(responses.headers[0].value, "Bearer k");
  EXPECT_EQ(responses.timeout, key_probe_limit);
}

TEST(KeyProbes, CustomOutcomeTable) {
  struct Case {
    FakeReply reply;
    std::string key;
    std::string expected;  // error text, or "list N" / "no list"
  };
  // A refusal reads differently depending on the key: with one it was rejected, without one a key
  // is needed. A 404, or JSON without a model array, still passes as "no list", since a server may
  // not offer one. A 200 that is not JSON is an error, because it suggests a web page at the wrong
  // base URL.
  const Case cases[] = {
      {FakeReply::with_body(401, "{}"), "k", "Local rejected that key"},
      {FakeReply::with_body(403, "{}"), "", "Local needs an API key"},
      {FakeReply::with_body(404, "nope"), "", "no list"},
      {FakeReply::with_body(200, "<html>"), "", "Local did not answer like an API at {base}. Check the base URL."},
      {FakeReply::with_body(200, R"({"object":"list"})"), "", "no list"},
      {FakeReply::with_body(200, R"({"data":[{"id":"a"},{"id":"text-embed"}]})"), "k", "list 2"},
  };
  zelto::testing::TestLoop loop;
  const auto client = zelto::testing::real_time_http_client();
  for (const auto& c : cases) {
    FakeProviderServer server({c.reply});
    auto outcome =
        loop.run(probe_provider_key(*client, "Local", server.url(), c.key, roster::CustomApi::chat_completions));
    std::string got;
    if (!outcome.ok()) {
      got = outcome.error().message();
      // Each fake server has its own address, so it is swapped for a fixed marker that the table
      // can spell out.
      const auto at = got.find(server.url());
      if (at != std::string::npos) got.replace(at, server.url().size(), "{base}");
    } else {
      // A missing list and an empty one are different outcomes. In the last row "list 2" includes
      // the embedding model: such entries are kept in the result, not filtered out.
      got = outcome->models ? "list " + std::to_string(outcome->models->size()) : "no list";
    }
    EXPECT_EQ(got, c.expected) << c.reply.status;
  }
}

}  // namespace
}  // namespace zelto::credentials
