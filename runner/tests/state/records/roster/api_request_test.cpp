// The local API's request frames, the reply to a frame that does not read,
// and the command line's reconnect calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/api_request.hpp"
#include "runner/src/state/records/roster/mcp_reconnect.hpp"

namespace zelto::roster {
namespace {

// A frame may be an object or an array in the order id, method, params. Only params may be
// missing, and it then reads as null, the same as an explicit null. A null id is a valid id, but a
// missing one is a fault.
TEST(ApiRequestFrame, Reading) {
  const struct Case {
    std::string_view name;
    std::string_view frame;
    // What reads: `id`, `method` and `params` as compact texts.
    std::string_view id, method, params;
    // Or the whole fault, position included.
    std::string_view fault = {};
  } cases[] = {
      {"no params", R"({"id":7,"method":"chats.send"})", "7", "chats.send", "null"},
      {"null id", R"({"id":null,"method":"bash.stop"})", "null", "bash.stop", "null"},
      {"any id and params", R"({"params":[1,{"b":1,"a":2}],"method":"m","id":{"n":[1]}})", R"({"n":[1]})", "m",
       R"([1,{"a":2,"b":1}])"},
      {"unknown key skipped", R"({"id":"a","method":"files.path","path":"/x"})", R"("a")", "files.path", "null"},
      {"white space around", " \n\t{\"id\":1,\"method\":\"m\",\"params\":{}}\r\n ", "1", "m", "{}"},
      {"array of two", R"([1,"models.reload"])", "1", "models.reload", "null"},
      {"array of three", R"([1,"m",{"x":true}])", "1", "m", R"({"x":true})"},
      // Ids come back as written, whatever a number type would make of them.
      {"big integer id", R"({"id":123456789012345678901234567890,"method":"m"})", "123456789012345678901234567890",
       "m", "null"},
      {"minus zero id", R"({"id":-0,"method":"m"})", "-0", "m", "null"},
      {"exponent id", R"({"id":1E2,"method":"m"})", "1E2", "m", "null"},
      {"escaped id", R"({"id":"a\u0041\/","method":"m"})", R"("a\u0041\/")", "m", "null"},
      {"id with inner white space", "{\"id\" : { \"b\" : 1 ,\n \"a\":[ ] } ,\"method\":\"m\"}",
       "{ \"b\" : 1 ,\n \"a\":[ ] }", "m", "null"},

      {"no id", R"({"method":"chats.send","params":{}})", "", "", "", "missing field `id` at line 1 column 35"},
      {"no method", R"({"id":1})", "", "", "", "missing field `method` at line 1 column 8"},
      {"no method, on three lines", "{\n  \"id\": 1\n}", "", "", "", "missing field `method` at line 3 column 1"},
      {"method a number", R"({"id":1,"method":5})", "", "", "",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {"id twice", R"({"id":1,"id":2,"method":"m"})", "", "", "", "duplicate field `id` at line 1 column 12"},
      {"array of one", "[1]", "", "", "", "invalid length 1, expected struct Request with 3 elements at line 1 column 3"},
      {"empty array", "[]", "", "", "", "invalid length 0, expected struct Request with 3 elements at line 1 column 2"},
      {"array of four", R"([1,"m",null,4])", "", "", "", "trailing characters at line 1 column 13"},
      {"two objects", R"({"id":1,"method":"a"}{"id":2,"method":"b"})", "", "", "",
       "trailing characters at line 1 column 22"},
      {"a text", R"("chats.send")", "", "", "", "invalid type: string \"chats.send\", expected struct Request at line 1 column 12"},
      {"not JSON", "{id:1}", "", "", "", "key must be a string at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = read_api_request(c.frame);
    if (!c.fault.empty()) {
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error().message(), c.fault);
      // Skips the checks below, which would dereference a result that holds an error.
      continue;
    }
    ASSERT_TRUE(request.ok()) << request.error().message();
    EXPECT_EQ(request->id.text, c.id);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(json::write_compact(request->params), c.params);
  }
}

// The reply is built from the fault alone, so its id is null even though both frames here have a
// readable id. A client cannot match such a reply to its request by id. The fault's own message,
// position included, follows the fixed prefix.
TEST(ApiRequestFrame, BadRequestReply) {
  const auto request = read_api_request(R"({"id":1,"method":"a"}{"id":2})");
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(json::to_json(bad_request_reply(request.error())),
            R"({"error":{"message":"bad request: trailing characters at line 1 column 22"},"id":null})");
  const auto missing = read_api_request(R"({"id":9})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(json::to_json(bad_request_reply(missing.error())),
            R"({"error":{"message":"bad request: missing field `method` at line 1 column 8"},"id":null})");
}

// The 30 digits exceed any 64-bit integer, and -0 would lose its sign as an integer, so the id has
// to travel as raw text from request to reply. An unset error or result leaves no key, which
// differs from a result that is set and holds null: that one is written.
TEST(ApiRequestFrame, RepliesEchoTheIdAsWritten) {
  const json::RawJson id{"123456789012345678901234567890"};
  EXPECT_EQ(json::to_json(ApiReply{std::nullopt, id, json::Value()}),
            R"({"id":123456789012345678901234567890,"result":null})");
  EXPECT_EQ(json::to_json(ApiReply{ApiReplyError{"unknown method x"}, json::RawJson{"-0"}, std::nullopt}),
            R"({"error":{"message":"unknown method x"},"id":-0})");
}

// The call asks with fresh set to false. The second name contains quotes, which must come out
// escaped in the JSON.
TEST(McpReconnect, Call) {
  const ApiCall call = mcp_reconnect_call("x");
  EXPECT_EQ(call.method, "mcp.reconnect");
  EXPECT_EQ(json::write_compact(write_api_call_value(call)),
            R"({"method":"mcp.reconnect","params":{"fresh":false,"name":"x"}})");
  EXPECT_EQ(json::write_compact(mcp_reconnect_call("a \"b\"").params), R"({"fresh":false,"name":"a \"b\""})");
}

// A server is skipped only when enabled is exactly false, when problem is a text, or when it has
// no text name. Null, 0 or the text no in enabled do not skip it, but an empty problem text does,
// so c drops out of the third row. Of the four servers in the first row, a is disabled, b has a
// problem and the last is nameless, which leaves c.
TEST(McpReconnect, Targets) {
  const struct {
    std::string_view name;
    std::string_view servers;
    std::vector<std::string> targets;
  } cases[] = {
      {"the four servers",
       R"([{"name":"a","enabled":false},{"name":"b","problem":"bad command"},{"name":"c"},{"enabled":true}])",
       {"c"}},
      {"enabled of another type does not skip",
       R"([{"name":"a","enabled":null},{"name":"b","enabled":"no"},{"name":"c","enabled":0},{"name":"d","enabled":true}])",
       {"a", "b", "c", "d"}},
      {"a problem that is not text does not skip",
       R"([{"name":"a","problem":null},{"name":"b","problem":{"text":"x"}},{"name":"c","problem":""}])", {"a", "b"}},
      {"names must be text", R"([{"name":5},{"name":null},"d",[],{"name":"e"}])", {"e"}},
      {"order kept", R"([{"name":"z"},{"name":"a"},{"name":"z"}])", {"z", "a", "z"}},
      {"empty", "[]", {}},
      {"not an array", R"({"name":"a"})", {}},
      {"null", "null", {}},
  };
  for (const auto& c : cases) {
    // Targets are compared as a sequence, so order counts and repeated names stay: z, a, z is not
    // reduced to two. Input that is not an array gives an empty list instead of a fault.
    EXPECT_EQ(pick_reconnect_targets(json::parse(c.servers).value()), c.targets) << c.name;
  }
}

}  // namespace
}  // namespace zelto::roster
