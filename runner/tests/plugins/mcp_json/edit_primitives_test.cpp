// Changing mcp.json's tree: only the servers object and the entry change.
#include "runner/src/plugins/mcp_json/edit_primitives.hpp"

#include <gtest/gtest.h>

namespace zelto::mcp_json {
namespace {

// Dereferences the parse result without a check, so the text must be valid JSON.
OrderedJson tree_of(std::string_view text) { return *parse_ordered_json(text); }

TEST(PutServerEntry, Cases) {
  struct Case {
    const char* name;
    const char* tree;
    const char* server;
    std::optional<std::string> previous;
    const char* value;
    const char* expected;
  };
  // An entry that exists is merged key by key: keys in both keep their place and take the new
  // value, missing ones are dropped and new ones are appended. A rename keeps the entry's place
  // among the servers. If the new name already stands earlier, that entry stays with its old
  // value, so `new` remains 1 and the 9 is lost.
  const Case cases[] = {
      {"into an empty document", "{}", "n", std::nullopt, R"({"command":"p"})",
       "{\n  \"mcpServers\": {\n    \"n\": {\n      \"command\": \"p\"\n    }\n  }\n}\n"},
      {"not an object tree", "[1]", "n", std::nullopt, "1", "{\n  \"mcpServers\": {\n    \"n\": 1\n  }\n}\n"},
      {"servers not an object", R"({"a":1,"mcpServers":[],"z":2})", "n", std::nullopt, "1",
       "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"n\": 1\n  },\n  \"z\": 2\n}\n"},
      {"the servers key", R"({"servers":{"a":1}})", "n", std::nullopt, "2",
       "{\n  \"servers\": {\n    \"a\": 1,\n    \"n\": 2\n  }\n}\n"},
      {"existing keeps order, drops and appends", R"({"mcpServers":{"n":{"x":1,"command":"old","gone":0},"m":0}})", "n",
       std::nullopt, R"({"command":"new","args":[],"x":2})",
       "{\n  \"mcpServers\": {\n    \"n\": {\n      \"x\": 2,\n      \"command\": \"new\",\n      \"args\": []\n    },\n"
       "    \"m\": 0\n  }\n}\n"},
      {"renamed in place", R"({"mcpServers":{"a":1,"old":2,"c":3}})", "new", "old", "9",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"new\": 9,\n    \"c\": 3\n  }\n}\n"},
      {"rename onto an earlier name keeps the first", R"({"mcpServers":{"new":1,"old":2}})", "new", "old", "9",
       "{\n  \"mcpServers\": {\n    \"new\": 1\n  }\n}\n"},
      {"missing previous adds", R"({"mcpServers":{"a":1}})", "b", "zz", "2",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    OrderedJson tree = tree_of(c.tree);
    std::optional<std::string_view> previous;
    // The view points into the case's string, which outlives the call.
    if (c.previous) previous = *c.previous;
    put_server_entry(tree, c.server, previous, tree_of(c.value));
    // Comparing the whole text also fixes the order of keys outside the entry, the indent of two
    // spaces and the final newline.
    EXPECT_EQ(mcp_json_text(tree), c.expected) << c.name;
  }
}

TEST(WithoutServerEntry, RemovesOnlyThatServer) {
  const OrderedJson tree = tree_of(R"({"x":{"a":1},"mcpServers":{"a":1,"b":2}})");
  // The tree is const, so the removal gives a new tree and the source keeps both servers.
  EXPECT_EQ(mcp_json_text(without_server_entry(tree, "a")),
            "{\n  \"x\": {\n    \"a\": 1\n  },\n  \"mcpServers\": {\n    \"b\": 2\n  }\n}\n");
  // Without a servers object, the result gains an empty one.
  EXPECT_EQ(mcp_json_text(without_server_entry(tree_of("{}"), "a")), "{\n  \"mcpServers\": {}\n}\n");
}

}  // namespace
}  // namespace zelto::mcp_json
