// Normalizing server entries written in the shapes of other MCP hosts, and
// server ids.
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"

#include <gtest/gtest.h>

#include "base/src/base/sha256.hpp"
#include "runner/src/plugins/mcp_json/server_id.hpp"

namespace zelto::mcp_json {
namespace {

// The normalized entry as compact text in tree order, or the message.
std::string normalized(std::string_view entry) {
  // A row whose own JSON does not parse returns text with the prefix "bad test input", so a typo
  // in a test reads differently from a message of the normalizer.
  const Result<OrderedJson> tree = parse_ordered_json(entry);
  if (!tree) return "bad test input: " + tree.error().message();
  const Result<OrderedJson> out = normalize_server_entry(*tree);
  if (!out) return out.error().message();
  std::string text = mcp_json_text(*out);
  // Only layout line breaks go here: a line break inside a JSON string is written as an escape, a
  // backslash and a letter, and stays in the text.
  std::erase(text, '\n');
  std::string compact;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A quote after a backslash belongs to the string's text and must not flip the flag. Spaces
    // are then dropped only between tokens, so {"a": "b c"} becomes {"a":"b c"} and a change
    // inside a value still shows.
    if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && text[i] == ' ') continue;
    compact += text[i];
  }
  return compact;
}

TEST(NormalizeServerEntry, KeysAliasesAndOrder) {
  struct Case {
    const char* name;
    const char* entry;
    const char* expected;
  };
  // Rows down to "headers null dropped" expect the rewritten entry, and the later ones expect just
  // the message. Member order is part of the expectation: in the first row p becomes the command
  // and a1, a2 go ahead of the existing a3, while an args member written before command stays
  // first. A type that had to be worked out from the URL is put in front, as in "url alone", but a
  // written type keeps its place and is trimmed and lowercased, so " SSE " gives sse.
  const Case cases[] = {
      {"command array then args", R"({"command":["p","a1","a2"],"args":["a3"]})",
       R"({"command":"p","args":["a1","a2","a3"]})"},
      {"args before command keeps its place", R"({"args":[1,true],"command":"p"})", R"({"args":["1","true"],"command":"p"})"},
      {"command object", R"({"command":{"path":"p","args":["x"],"env":{"A":"1"},"other":1}})",
       R"({"command":"p","args":["x"],"env":{"A":"1"}})"},
      {"httpUrl alone", R"({"httpUrl":"https://h/mcp"})", R"({"type":"http","url":"https://h/mcp"})"},
      {"url alone", R"({"x":1,"serverUrl":"https://h"})", R"({"type":"http","x":1,"url":"https://h"})"},
      {"url then sse type", R"({"url":"https://h","type":" SSE "})", R"({"url":"https://h","type":"sse"})"},
      {"transport alias", R"({"transport":"streamable-http","url":"u"})", R"({"type":"http","url":"u"})"},
      {"command and url without type", R"({"command":"p","url":"u"})", R"({"command":"p","url":"u"})"},
      {"enabled false", R"({"enabled":false,"mine":{"k":[1]},"command":"p"})",
       R"({"disabled":true,"mine":{"k":[1]},"command":"p"})"},
      {"disabled as text dropped", R"({"command":"p","disabled":"true"})", R"({"command":"p"})"},
      {"env of scalars", R"({"command":"p","env":{"A":1,"B":null,"C":true}})",
       R"({"command":"p","env":{"A":"1","C":"true"}})"},
      {"environment and env accumulate", R"({"environment":{"A":"1"},"command":"p","env":{"A":"2"}})",
       R"({"env":{"A":"1","A":"2"},"command":"p"})"},
      {"unknown keys and numbers as written", R"({"timeout":1.50,"command":"p","toolExposure":{"t":"hidden"}})",
       R"({"timeout":1.50,"command":"p","toolExposure":{"t":"hidden"}})"},
      {"headers null dropped", R"({"url":"u","headers":{"A":"x","B":null}})",
       R"({"type":"http","url":"u","headers":{"A":"x"}})"},
      {"not an object", R"([1])", "A server is a JSON object."},
      {"type not text", R"({"type":1})", "type is a string."},
      {"unknown type", R"({"type":" FTP "})", "Unknown type \"ftp\": a server's type is stdio, http, or sse."},
      {"command number", R"({"command":1})", "command is a string."},
      {"command empty", R"({"command":[]})", "command is empty."},
      {"command element", R"({"command":["p",{}]})", "command is a list of strings."},
      {"command object path", R"({"command":{"args":[]}})", "command.path is a string."},
      {"command object args", R"({"command":{"path":"p","args":"x"}})", "command.args is a list of strings."},
      {"command object env", R"({"command":{"path":"p","env":[]}})", "command.env is an object of names and strings."},
      {"args not list", R"({"command":"p","args":[[]]})", "args is a list of strings."},
      {"environment not object", R"({"environment":"x"})", "environment is an object of names and strings."},
      {"env member array", R"({"env":{"K":[1]}})", "env.K is a string."},
      {"httpUrl not text", R"({"httpUrl":5})", "httpUrl is a string."},
      {"cwd", R"({"cwd":{}})", "cwd is a string."},
      {"description", R"({"description":[]})", "description is a string."},
      {"headers member", R"({"headers":{"H":{}}})", "headers.H is a string."},
  };
  // The row's name is attached to the failure, since the loop gives the same source position for
  // all rows.
  for (const Case& c : cases) EXPECT_EQ(normalized(c.entry), c.expected) << c.name;
}

// Calls order_entry_keys directly, without normalizing, because normalizing leaves members where
// the user wrote them. Here the known keys are moved into a fixed order.
TEST(NormalizeServerEntry, CanonicalOrderForNewEntries) {
  // The result is dereferenced unchecked, so this literal has to stay parseable JSON.
  const OrderedJson entry = *parse_ordered_json(R"({"x":1,"disabled":true,"args":["a"],"command":"p","type":"stdio"})");
  // The unknown x is first in the input and last in the output, after type, command, args and
  // disabled. The full text is compared, so indentation and the final line break are checked too.
  EXPECT_EQ(mcp_json_text(order_entry_keys(entry)),
            "{\n  \"type\": \"stdio\",\n  \"command\": \"p\",\n  \"args\": [\n    \"a\"\n  ],\n  \"disabled\": true,\n"
            "  \"x\": 1\n}\n");
}

TEST(ServerId, FromNames) {
  // The name is 59 characters: 47 letters, a space, then b and ten c. With the space turned into a
  // hyphen, a cut at 48 characters would end in that hyphen, and the expected id shows it removed,
  // leaving 47.
  const std::string long_name = std::string(47, 'a') + " b" + std::string(10, 'c');
  struct Case {
    std::string name;
    std::string id;
  };
  // Names with letters or digits to keep become lowercase words joined by hyphens, cut to 48
  // characters as the row of 60 z shows. Names that leave nothing get "mcp-" and the first eight
  // hex digits of a hash. The hash covers the name as given, spaces included, so "!!!" and " !! "
  // are hashed as different texts.
  const Case cases[] = {
      {"My Server!", "my-server"},
      {"  GitHub  ", "github"},
      {long_name, std::string(47, 'a')},
      {std::string(60, 'z'), std::string(48, 'z')},
      {"!!!", "mcp-" + sha256_hex("!!!").substr(0, 8)},
      {"日本", "mcp-" + sha256_hex("日本").substr(0, 8)},
      {" !! ", "mcp-" + sha256_hex(" !! ").substr(0, 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(server_id_for_name(c.name), c.id) << c.name;
  // From sha256sum: printf '!!!' | sha256sum, printf '日本' | sha256sum
  EXPECT_EQ(server_id_for_name("!!!"), "mcp-e84c538e");
  // The id is typed out here instead of being computed with sha256_hex, because the table's
  // expected values would shift together with an error in that helper.
  EXPECT_EQ(server_id_for_name("日本"), "mcp-cf2abf0c");
}

}  // namespace
}  // namespace zelto::mcp_json
