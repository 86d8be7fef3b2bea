/*
 * Checks that a shared JSON value is passed around by reference and copied on the first write
 * while others still hold it.
 */
#include "agent/src/messages/shared_json.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

TEST(SharedJson, DefaultIsNullAndCopiesShareTheValue) {
  EXPECT_TRUE(SharedJson().get().is_null());
  const SharedJson block(json::Object{{"type", "web_search_tool_result"}});
  const SharedJson copy = block;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal addresses prove sharing; equal values alone would not.
  EXPECT_EQ(&copy.get(), &block.get());
  EXPECT_EQ(copy, block);
}

TEST(SharedJson, MutateCopiesASharedValueFirst) {
  SharedJson value(json::Object{{"a", 1}});
  const SharedJson copy = value;
  value.mutate()["b"] = json::Value(2);
  EXPECT_EQ(copy.get(), json::Value(json::Object{{"a", 1}}));
  EXPECT_EQ(value.get(), json::Value(json::Object{{"a", 1}, {"b", 2}}));

  // The first mutate moved this handle to its own value, so nothing else shares it now.
  const json::Value* sole = &value.get();
  value.mutate()["c"] = json::Value(3);
  EXPECT_EQ(&value.get(), sole);  // the sole owner changes in place

  SharedJson null;
  null.mutate() = json::Value("x");
  EXPECT_EQ(null.get(), json::Value("x"));
}

}  // namespace
}  // namespace zelto::agent
