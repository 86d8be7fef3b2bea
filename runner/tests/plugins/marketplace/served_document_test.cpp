#include "runner/src/plugins/marketplace/served_document.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/http/http_client.hpp"
#include "base/tests/support/fake_provider_server.hpp"

namespace zelto::local_api {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

struct FetchFixture : ::testing::Test {
  Runtime runtime;
  std::shared_ptr<http::HttpClient> client = http::HttpClient::create();

  Result<ServedDocument> fetch(const std::string& url, std::optional<std::string> etag = std::nullopt) {
    return runtime.block_on(fetch_served_document(*client, std::move(etag), url));
  }
};

std::optional<std::string> header_of(const testing::RecordedRequest& request, std::string_view name) {
  for (const auto& line : request.headers) {
    if (line.name == name) return line.value;
  }
  return std::nullopt;
}

TEST_F(FetchFixture, ATagAsksConditionallyAndA304ReadsNoBody) {
  FakeProviderServer server({FakeReply::with_body(304, ""), FakeReply::with_body(200, "{}", {{"ETag", "\"v2\""}})});
  const auto unchanged = fetch(server.url() + "/catalog.json", "W/\"v1\"");
  ASSERT_TRUE(unchanged.ok()) << unchanged.error().message();
  EXPECT_EQ(unchanged.value(), ServedDocument(NotModified{}));
  const auto fetched = fetch(server.url() + "/catalog.json");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message();
  EXPECT_EQ(fetched.value(), ServedDocument(FetchedDocument{"{}", "\"v2\""}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header_of(requests[0], "If-None-Match"), "W/\"v1\"");
  EXPECT_EQ(header_of(requests[1], "If-None-Match"), std::nullopt);
  EXPECT_EQ(header_of(requests[0], "User-Agent"), "zelto/0.1.9");
}

TEST_F(FetchFixture, TagsWithInvisibleBytesAreDroppedAndAnEmptyOneKept) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"a\tb\"", "\"a\tb\""},
      {"", ""},
      {"\"caf\xc3\xa9\"", std::nullopt},
      {std::string("\"a\x7f\""), std::nullopt},
  };
  for (const auto& [tag, expected] : cases) {
    FakeProviderServer server({FakeReply::with_body(200, "doc", {{"ETag", tag}})});
    const auto fetched = fetch(server.url() + "/x");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_EQ(std::get<FetchedDocument>(fetched.value()).etag, expected) << tag;
  }
}

TEST_F(FetchFixture, OtherStatusesFailWithTheUrlAsPassedAndTheReason) {
  FakeProviderServer server({FakeReply::with_body(404, "gone"), FakeReply::with_body(599, ""),
                             FakeReply::with_body(302, "", {{"Location", "/elsewhere"}})});
  const std::string url = server.url() + "/market.json?x=1";
  EXPECT_EQ(fetch(url).error().message(), url + " answered 404 Not Found");
  EXPECT_EQ(fetch(url).error().message(), url + " answered 599");
  EXPECT_EQ(fetch(url).error().message(), url + " answered 302 Found");
}

TEST_F(FetchFixture, AServerThatAnswersTooLateIsAFailure) {
  FakeReply late = FakeReply::with_body(200, "late");
  late.stall_before_head = true;
  FakeProviderServer server({late});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch(server.url() + "/x").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

}  // namespace
}  // namespace zelto::local_api
