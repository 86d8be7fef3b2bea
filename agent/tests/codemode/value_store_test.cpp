#include "agent/src/codemode/value_store.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"

namespace zelto::codemode {
namespace {

std::string reader_message_of_shape(std::string_view text) {
  return json::from_json<std::vector<std::vector<std::string>>>(text).error().message();
}

TEST(ParseStoreWrites, Table) {
  struct Case {
    std::string text;
    std::string error;
    std::vector<std::string> deletes = {};
    std::map<std::string, json::Value> sets = {};
  };
  const Case cases[] = {
      {"[]", ""},
      {R"([["a","1"],["a"]])", "", {"a"}},
      {R"([["a"],["a","2"]])", "", {}, {{"a", json::Value(2)}}},
      {R"([["b"],["a","{\"x\":[1]}"],["b"],["a","3"]])", "", {"b", "b"}, {{"a", json::Value(3)}}},
      {R"([["a","{"]])", "the value of \"a\" could not be read (" + json::parse("{").error().message() + ")"},
      {R"([["q\"\n","x"]])", "the value of \"q\\\"\\n\" could not be read (" + json::parse("x").error().message() + ")"},
      {R"([["a","1","2"]])", "they could not be read"},
      {"[[]]", "they could not be read"},
      {"{}", "they could not be read (" + reader_message_of_shape("{}") + ")"},
      {"[1]", "they could not be read (" + reader_message_of_shape("[1]") + ")"},
      {"[[1]]", "they could not be read (" + reader_message_of_shape("[[1]]") + ")"},
      {"[", "they could not be read (" + reader_message_of_shape("[") + ")"},
  };
  for (const auto& c : cases) {
    auto writes = parse_store_writes(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(writes.ok()) << c.text;
      EXPECT_EQ(writes.error().message(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(writes.ok()) << c.text << ": " << writes.error().message();
    EXPECT_EQ(writes->deletes, c.deletes) << c.text;
    EXPECT_EQ(writes->sets, c.sets) << c.text;
  }
}

// A JSON string value whose compact text is exactly `bytes` long.
json::Value string_of_json_bytes(std::size_t bytes, std::string_view unit = "a") {
  std::string text;
  while (text.size() + 2 + unit.size() <= bytes) text += unit;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  return json::Value(std::move(text));
#pragma GCC diagnostic pop
}

TEST(CheckStoreWrites, Limits) {
  StoreWrites at_limit;
  at_limit.sets["k123456789"] = string_of_json_bytes(store_value_limit);
  EXPECT_TRUE(check_store_writes({}, at_limit).ok());

  StoreWrites over;
  over.sets["k"] = string_of_json_bytes(store_value_limit + 1);
  EXPECT_EQ(check_store_writes({}, over).error().message(), "the value of \"k\" is over 262144 characters of JSON");

  // 131,072 "é" pass the prelude's count (131,074 UTF-16 units with the
  // quotes) and are 262,146 bytes here.
  std::string accents;
  for (int i = 0; i < 131072; ++i) accents += "\xC3\xA9";
  StoreWrites accented;
  accented.sets["e"] = json::Value(accents);
  EXPECT_EQ(check_store_writes({}, accented).error().message(), "the value of \"e\" is over 262144 characters of JSON");
}

TEST(CheckStoreWrites, Totals) {
  const std::string full_message = "the stored values would pass 1048576 characters of JSON";
  StoredValues stored;
  stored["k1"] = json::write_compact(string_of_json_bytes(600000));
  // 500,000 bytes of new values, in two keys: one value of that size would
  // break the value limit first.
  StoreWrites writes;
  writes.sets["k2"] = string_of_json_bytes(250000);
  writes.sets["k3"] = string_of_json_bytes(250000);
  EXPECT_EQ(check_store_writes(stored, writes).error().message(), full_message);
  writes.deletes.push_back("k1");
  EXPECT_TRUE(check_store_writes(stored, writes).ok());

  // A 10-byte key with a value of exactly 262,144 bytes counts 262,154:
  // with 786,422 bytes stored beside it the total is the limit, one more
  // byte passes it.
  StoreWrites ten;
  ten.sets["k123456789"] = string_of_json_bytes(store_value_limit);
  StoredValues beside{{"b", std::string(store_total_limit - 262154 - 1, 'x')}};
  auto passed = check_store_writes(beside, ten);
  ASSERT_TRUE(passed.ok());
  EXPECT_EQ(passed->sets, ten.sets);
  beside["b"] += "x";
  EXPECT_EQ(check_store_writes(beside, ten).error().message(), full_message);
}

}  // namespace
}  // namespace zelto::codemode
