// Dropping the optional token members that carry nothing.
#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"

namespace zelto::installed {
namespace {

// A member goes when it is null or blank text and its name is one of the optional ones. Other
// types stay, even false, 0 or an empty list. The expected texts list members in sorted order
// because the writer does, whatever the order of the input.
TEST(TokenFields, DropsOnlyEmptyOptionalMembers) {
  struct Case {
    std::string_view name;
    std::string_view token;
    std::string_view cleaned;
  };
  const Case cases[] = {
      {"empty refresh token and null expiry",
       R"({"access_token":"at","token_type":"bearer","refresh_token":"","expires_in":null})",
       R"({"access_token":"at","token_type":"bearer"})"},
      {"access token and type kept when empty", R"({"access_token":"","token_type":null})",
       R"({"access_token":"","token_type":null})"},
      {"blank scopes", R"({"scope":"   ","id_token":"\u3000\t\n","refresh_token_expires_in":"\u00a0"})", "{}"},
      {"a scope list kept untrimmed", R"({"scope":" a b "})", R"({"scope":" a b "})"},
      {"expiry as number and as digits", R"({"expires_in":3600,"refresh_token_expires_in":"3600"})",
       R"({"expires_in":3600,"refresh_token_expires_in":"3600"})"},
      {"other values under the names", R"({"scope":[],"id_token":{},"expires_in":false,"refresh_token":0})",
       R"({"expires_in":false,"id_token":{},"refresh_token":0,"scope":[]})"},
      {"names matched exactly", R"({"Scope":"","scopes":null,"ID_TOKEN":null})",
       R"({"ID_TOKEN":null,"Scope":"","scopes":null})"},
      {"nested objects untouched", R"({"wrapper":{"id_token":null,"scope":""}})",
       R"({"wrapper":{"id_token":null,"scope":""}})"},
      {"an array", R"([{"scope":""}])", R"([{"scope":""}])"},
      {"a text", R"("")", R"("")"},
      {"null", "null", "null"},
  };
  for (const Case& c : cases) {
    const auto token = json::parse(c.token);
    ASSERT_TRUE(token.ok()) << c.name;
    // This copy is taken before the call, so the last check can show that the argument itself was
    // left alone.
    const json::Value before = *token;
    EXPECT_EQ(json::write_compact(drop_empty_token_fields(*token)), c.cleaned) << c.name;
    EXPECT_EQ(*token, before) << c.name << ": the input changed";
  }
}

}  // namespace
}  // namespace zelto::installed
