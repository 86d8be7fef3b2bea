/*
 * Checks the client's read calls to the relay: the blob listing, group pages and the protocol
 * number from the health reply, along with the helpers that encode path segments and queries. Each
 * call runs on a test loop against a local server with canned replies, and the tests look both at
 * the parsed result and at the request that was sent. Errors carry an HTTP status when the reply
 * itself was refused, and none when its contents could not be read.
 */
#include "runner/src/devices/relay/relay_reads.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/fake_provider_server.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_reply.hpp"
#include "runner/tests/devices/relay/relay_test_support.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::relay {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;
using testing::header_value;

struct ReadsFixture : ::testing::Test {
  testing::TestLoop loop;
  testing::ManualClock wall;
  // Built from the clock above, so wall has to stay declared before it.
  std::shared_ptr<RelayClientState> state = testing_support::relay_state(wall);
};

// Its seq of 7 differs from the listing's 9, so a cursor taken from the blob instead of the
// listing would show.
constexpr const char* kBlob =
    R"({"id":"b1","kind":"roster","seq":7,"ciphertext":"AAAA","created_at":1,"recipient_machine_pubkey":null})";

TEST_F(ReadsFixture, BlobListing) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::size_t blobs;
    std::int64_t seq;
  };
  // The calls pass -5 as the cursor. A seq that is missing or not an integer, such as 9.5, falls
  // back to it, while -9 is an integer and is taken even though it lies behind the cursor.
  const Case cases[] = {
      {"one blob and seq", FakeReply::with_body(200, std::string(R"({"blobs":[)") + kBlob + R"(],"seq":9})"), 1, 9},
      // Without a seq of its own, an empty listing leaves the cursor where it was.
      {"no seq", FakeReply::with_body(200, R"({"blobs":[]})"), 0, -5},
      {"fractional seq", FakeReply::with_body(200, R"({"blobs":[],"seq":9.5})"), 0, -5},
      {"negative seq", FakeReply::with_body(200, R"({"blobs":[],"seq":-9})"), 0, -9},
  };
  for (const Case& c : cases) {
    // A new server for each row, so its first request is the one this row made.
    FakeProviderServer server({c.reply});
    auto listing = loop.run(fetch_blobs_since(*state, server.url(), "tok", "roster,machine", -5));
    ASSERT_TRUE(listing.ok()) << c.name << ": " << listing.error().message;
    EXPECT_EQ(listing->blobs.size(), c.blobs) << c.name;
    EXPECT_EQ(listing->seq, c.seq) << c.name;
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/blobs?since=-5&kinds=roster%2Cmachine") << c.name;
    EXPECT_EQ(header_value(request, "authorization"), "Bearer tok");
    EXPECT_EQ(header_value(request, "zelto-protocol"), "2");
  }
  // A listing with a blob that does not read says nothing: no empty page.
  FakeProviderServer unreadable(
      {FakeReply::with_body(200, std::string(R"({"blobs":[)") + kBlob + R"(,{"id":"x"}],"seq":9})")});
  auto bad = loop.run(fetch_blobs_since(*state, unreadable.url(), "tok", "roster,machine", -5));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), (RelayCallError{"blob listing: missing field `kind`", std::nullopt}));
  FakeProviderServer empty({FakeReply::with_body(204, "")});
  // An empty body reads as null, which is an error here. Only an explicit empty array counts as a
  // page without blobs.
  auto none = loop.run(fetch_blobs_since(*state, empty.url(), "tok", "roster,machine", -5));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), (RelayCallError{"blob listing: invalid type: null, expected a sequence", std::nullopt}));
  FakeProviderServer refusing({FakeReply::with_body(401, R"({"error":"token expired"})")});
  auto refused = loop.run(fetch_blobs_since(*state, refusing.url(), "tok", "key", 0));
  // The relay's own error text and status are kept, unlike the two failures above, which arose
  // while reading and have no status.
  EXPECT_EQ(refused.error(), (RelayCallError{"token expired", 401}));
}

// A page of tunnel chunks: eight blobs of 2 MiB chunks list as some 30 MB,
// past the 4 MiB of other replies; a page past the listing's own bound is
// refused whole.
TEST_F(ReadsFixture, BlobListingOfTunnelChunks) {
  // Eight of these make 30,400,000 characters, well past the general reply limit but inside the
  // listing's.
  const std::string ciphertext(3'800'000, 'A');
  std::string page = R"({"blobs":[)";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) page += ",";
    page += R"({"id":"b)" + std::to_string(i) + R"(","kind":"request","seq":)" + std::to_string(i + 1) +
            R"(,"ciphertext":")" + ciphertext + R"(","created_at":1,"recipient_machine_pubkey":"me"})";
  }
  page += R"(],"seq":8})";
  FakeProviderServer server({FakeReply::with_body(200, page)});
  auto listing = loop.run(fetch_blobs_since(*state, server.url(), "tok", "request", 0));
  ASSERT_TRUE(listing.ok()) << listing.error().message;
  ASSERT_EQ(listing->blobs.size(), 8u);
  EXPECT_EQ(listing->blobs[7].ciphertext, ciphertext);

  // One byte over the bound and nothing but spaces. The error speaks of the size and not of bad
  // JSON, so the length is checked before parsing.
  FakeProviderServer too_large({FakeReply::with_body(200, std::string(blob_listing_reply_limit + 1, ' '))});
  auto refused = loop.run(fetch_blobs_since(*state, too_large.url(), "tok", "request", 0));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (RelayCallError{"The relay's reply is larger than 64 MiB", 200}));
}

TEST_F(ReadsFixture, GroupPage) {
  // The replies are served in this order, one to each of the four calls below. In the second,
  // has_more is the number 1, which does not count as true.
  FakeProviderServer server({FakeReply::with_body(200, R"({"slots":[],"has_more":true})"),
                             FakeReply::with_body(200, R"({"slots":[{"place":3,"blobs":[]}],"has_more":1})"),
                             FakeReply::with_body(204, ""), FakeReply::with_body(200, R"({"slots":[{"place":"x"}]})")});
  auto newest = loop.run(fetch_group_page(*state, server.url(), "tok", "chat-1", 400, std::nullopt));
  ASSERT_TRUE(newest.ok()) << newest.error().message;
  EXPECT_TRUE(newest->has_more);
  // A place of 0 is a real position and must be sent as before=0; only an absent one leaves the
  // parameter out.
  auto older = loop.run(fetch_group_page(*state, server.url(), "tok", "chat-1", 100, 0));
  ASSERT_TRUE(older.ok());
  EXPECT_FALSE(older->has_more);
  ASSERT_EQ(older->slots.size(), 1u);
  EXPECT_EQ(older->slots[0].place, 3);
  auto empty = loop.run(fetch_group_page(*state, server.url(), "tok", "chat-1", 100, std::nullopt));
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().message.starts_with("group page: ")) << empty.error().message;
  // "group page: " is 12 characters long, so a cause has to follow it.
  EXPECT_GT(empty.error().message.size(), 12u);
  EXPECT_FALSE(empty.error().status.has_value());
  auto bad = loop.run(fetch_group_page(*state, server.url(), "tok", "chat-1", 100, std::nullopt));
  EXPECT_TRUE(bad.error().message.starts_with("group page: ")) << bad.error().message;
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].target, "/v1/groups/chat-1/blobs?limit=400");
  EXPECT_EQ(requests[1].target, "/v1/groups/chat-1/blobs?limit=100&before=0");
  EXPECT_EQ(header_value(requests[0], "authorization"), "Bearer tok");
}

TEST_F(ReadsFixture, RelayProtocol) {
  struct Case {
    const char* body;
    std::uint32_t protocol;
  };
  // Integers are cut to their low 32 bits: 4294967298 is 2^32 + 2 and gives 2. A string, a
  // negative number, a fraction, null or a missing field gives 0 and no error.
  const Case cases[] = {{R"({"protocol":2})", 2},         {R"({"protocol":"2"})", 0}, {R"({"protocol":-1})", 0},
                        {R"({"protocol":4294967298})", 2}, {R"({"protocol":2.5})", 0}, {R"({"protocol":null})", 0},
                        {"{}", 0}};
  for (const Case& c : cases) {
    FakeProviderServer server({FakeReply::with_body(200, c.body)});
    auto protocol = loop.run(fetch_relay_protocol(*state, server.url()));
    ASSERT_TRUE(protocol.ok()) << c.body;
    EXPECT_EQ(*protocol, c.protocol) << c.body;
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/v1/health");
    // The health request is sent without a token, and fetch_relay_protocol takes none.
    EXPECT_FALSE(header_value(request, "authorization").has_value());
    EXPECT_EQ(header_value(request, "user-agent"), "zelto/0.1.9 (linux)");
  }
  for (const char* body : {"", "<html>up</html>", "null", "[2]"}) {
    FakeProviderServer server({FakeReply::with_body(200, body)});
    auto protocol = loop.run(fetch_relay_protocol(*state, server.url()));
    ASSERT_FALSE(protocol.ok()) << body;
    // Two different errors: the HTML page does not parse at all, while the empty body, null and
    // the array get past parsing but are not the object a health reply must be.
    const bool json = std::string_view(body) != "<html>up</html>";
    EXPECT_EQ(protocol.error().message, json ? health_reply_not_json_text : relay_reply_not_json_text) << body;
  }
}

TEST_F(ReadsFixture, PathValues) {
  struct Case {
    std::string value;
    std::string segment;  // empty: refused
  };
  // Bytes outside the unreserved set are percent-encoded, and a "%" is encoded again so that "%2F"
  // cannot turn into a slash. A real slash, "." and ".." are refused instead, as they could change
  // which path is asked for; "..." is an ordinary name.
  const Case cases[] = {
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
      {"chat_1.x~y", "chat_1.x~y"},
      {"a b", "a%20b"},
      {"a?b#c", "a%3Fb%23c"},
      {"%2F", "%252F"},
      {"\xC3\xA9", "%C3%A9"},
      {"...", "..."},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/b", ""},
      {"/", ""},
  };
  for (const Case& c : cases) {
    auto segment = relay_path_segment(c.value);
    if (c.segment.empty()) {
      ASSERT_FALSE(segment.ok()) << c.value;
      EXPECT_EQ(segment.error(), (RelayCallError{"invalid relay path segment", std::nullopt})) << c.value;
    } else {
      ASSERT_TRUE(segment.ok()) << c.value;
      EXPECT_EQ(*segment, c.segment) << c.value;
    }
  }
  // A refused group sends nothing.
  FakeProviderServer server;
  // The slash makes this group id invalid, so the call ends before a connection is needed and the
  // server has no reply prepared.
  auto refused = loop.run(fetch_group_page(*state, server.url(), "tok", "../identity", 1, std::nullopt));
  EXPECT_EQ(refused.error().message, "invalid relay path segment");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(RelayQuery, FormEncodesInOrder) {
  EXPECT_EQ(relay_query({}), "");
  // Queries follow form encoding, not the path rules: a space becomes "+" and "~" becomes %7E,
  // where a path segment has %20 and a plain "~". An empty list gives no "?" at all.
  EXPECT_EQ(relay_query({{"since", "0"}, {"kinds", "a,b c*-._~/"}}), "?since=0&kinds=a%2Cb+c*-._%7E%2F");
}

}  // namespace
}  // namespace zelto::relay
