/*
 * Checks the two ways of changing request options: a patch applied in place, and the with_ methods
 * that can be chained. A patch tells three wishes apart for each value, namely keep, set and
 * clear, and the table has a row for each. The hooks are not part of these changes and must come
 * through as the same object.
 */
#include "agent/src/request/request_options_patch.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"

namespace zelto::testing {
namespace {

using namespace zelto::agent;
using namespace std::chrono_literals;

class NoOpHooks final : public RequestHooks {};

// Fills every field that the test compares, so a value that a patch wrongly drops or resets shows
// up.
RequestOptions full_options(std::shared_ptr<RequestHooks> hooks) {
  RequestOptions options;
  options.session_id = "s-1";
  options.timeout = 30s;
  options.headers = {{"x-a", "1"}, {"x-b", "2"}};
  options.metadata.set("user_id", json::Value("u"));
  options.metadata.set("trace", json::Value(7));
  options.hooks = std::move(hooks);
  return options;
}

TEST(RequestOptionsPatch, AppliesEachChangeAndKeepsWhatIsAbsent) {
  const auto hooks = std::make_shared<NoOpHooks>();
  struct Case {
    const char* name;
    RequestOptionsPatch patch;
    std::optional<std::string> session_id;
    std::optional<std::chrono::milliseconds> timeout;
    std::map<std::string, std::string> headers;
    std::string metadata;
  };
  // An absent session id or timeout keeps the old value, while a present but empty optional clears
  // it, which is why the inner types are spelled out. Headers and metadata merge by name: x-b
  // becomes 3, x-c is added and x-a stays. A nullopt removes the entry, and removing x-missing
  // does nothing.
  const std::vector<Case> cases = {
      {"an empty patch changes nothing", {}, "s-1", 30s, {{"x-a", "1"}, {"x-b", "2"}},
       "{\"trace\":7,\"user_id\":\"u\"}"},
      {"set values",
       {.session_id = std::optional<std::string>("s-2"),
        .timeout = std::optional<std::chrono::milliseconds>(5s),
        .headers = {{"x-b", "3"}, {"x-c", "4"}},
        .metadata = {{"user_id", json::Value("v")}, {"new", json::Value(true)}}},
       "s-2", 5s, {{"x-a", "1"}, {"x-b", "3"}, {"x-c", "4"}}, "{\"new\":true,\"trace\":7,\"user_id\":\"v\"}"},
      {"cleared values",
       {.session_id = std::optional<std::string>(),
        .timeout = std::optional<std::chrono::milliseconds>(),
        .headers = {{"x-a", std::nullopt}, {"x-missing", std::nullopt}},
        .metadata = {{"trace", std::nullopt}}},
       std::nullopt, std::nullopt, {{"x-b", "2"}}, "{\"user_id\":\"u\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the patch changes the options in place.
    RequestOptions options = full_options(hooks);
    apply_options_patch(options, c.patch);
    EXPECT_EQ(options.session_id, c.session_id);
    EXPECT_EQ(options.timeout, c.timeout);
    EXPECT_EQ(options.headers, c.headers);
    EXPECT_EQ(json::write_compact(json::Value(options.metadata)), c.metadata);
    EXPECT_EQ(options.hooks, hooks);  // never touched
  }
}

TEST(RequestOptionsPatch, WithSessionIdAndWithHeaderChain) {
  RequestOptions base;
  base.headers = {{"x-a", "old"}};
  // x-a is already present and gets replaced. Both the session id and the headers build up along
  // the chain.
  const RequestOptions changed = base.with_session_id("chat-1").with_header("x-a", "new").with_header("x-b", "b");
  EXPECT_EQ(changed.session_id, "chat-1");
  EXPECT_EQ(changed.headers, (std::map<std::string, std::string>{{"x-a", "new"}, {"x-b", "b"}}));
  EXPECT_EQ(base.headers.at("x-a"), "old");  // the copy form leaves its source alone
  // Comes last because base may be emptied by the move. The later of two session ids wins.
  EXPECT_EQ(std::move(base).with_session_id("a").with_session_id("b").session_id, "b");
}

}  // namespace
}  // namespace zelto::testing
