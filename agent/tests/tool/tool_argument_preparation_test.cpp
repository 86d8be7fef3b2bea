/*
 * Checks how raw tool arguments become a validated JSON object or an exact error text.
 * prepare_tool_arguments is driven through a small SchemaTool that supplies the schema and the
 * prepare_arguments hook, while validate_tool_arguments is called directly with a tool name, a
 * schema and arguments. Most expectations are compact JSON or whole messages, so a change of
 * wording, spacing or order fails a test. The last test builds validation errors by hand to check
 * their path text alone.
 */
#include "agent/src/tool/tool_argument_preparation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

json::Value j(std::string_view text) { return testing::json_value(text); }

// A tool with a given schema whose prepare_arguments may rename "file" to
// "path", as a tool that accepts an old argument name would.
class SchemaTool : public Tool {
 public:
  // With renames left false the hook returns its input as it came, so a table case sees only the
  // work of prepare_tool_arguments itself.
  explicit SchemaTool(std::string schema, bool renames = false) : schema_(std::move(schema)), renames_(renames) {}
  std::string_view name() const override { return "read"; }
  std::string_view description() const override { return "Reads."; }
  json::Value parameters() const override { return j(schema_); }
  json::Value prepare_arguments(json::Value arguments) const override {
    // Anything but an object goes back untouched, so as_object below is reached only with an
    // object.
    if (!renames_ || !arguments.is_object()) return arguments;
    json::Object& members = arguments.as_object();
    if (json::Value* file = members.find("file")) {
      // The value is moved out before the erase, because file points into the members and the
      // erase ends the life of what it points to.
      json::Value moved = std::move(*file);
      members.erase("file");
      members.set("path", std::move(moved));
    }
    return arguments;
  }
  Task<ToolOutput> execute(std::string, json::Value, CancellationToken, OnToolUpdate) const override {
    // The tests here prepare arguments without starting the tool, so a run would show up as this
    // error.
    co_return fail("not run here");
  }

 private:
  std::string schema_;
  bool renames_;
};

// One required string: {} fails with the missing name, and an object with a string path passes.
// Other members are allowed, since additionalProperties is not set; the case with "extra" relies
// on that.
constexpr const char* kPathSchema = R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})";

// Null counts as {}, which passes an open schema but lacks path under kPathSchema. A string is
// parsed and must hold one object and nothing after it, so {"path":"a"} x is refused. The error
// echoes a string as it was sent, "[1, 2]" with its space, but writes other values compactly, so
// the array [1, 2] shows as [1,2] and the float 1.0 keeps its ".0".
TEST(PrepareToolArguments, MakesAnObjectOrTheErrorTheModelReads) {
  struct Case {
    const char* name;
    json::Value raw;
    const char* schema;
    const char* arguments;  // compact JSON on success
    const char* error;      // else the exact text
  } cases[] = {
      {"null", json::Value(), R"({"type":"object"})", "{}", nullptr},
      {"null, then validated", json::Value(), kPathSchema, nullptr,
       "Validation failed for tool \"read\":\n  - path: \"path\" is a required property\n\nReceived arguments:\n{}"},
      {"object", j(R"({"path":"a","extra":[1]})"), kPathSchema, R"({"extra":[1],"path":"a"})", nullptr},
      {"string holding an object", json::Value(R"( {"path":"a"} )"), kPathSchema, R"({"path":"a"})", nullptr},
      {"string that is no JSON", json::Value("oops"), kPathSchema, nullptr,
       "Tool arguments are not a JSON object: oops"},
      {"string holding an array", json::Value("[1, 2]"), kPathSchema, nullptr,
       "Tool arguments are not a JSON object: [1, 2]"},
      {"string holding an object and more", json::Value(R"({"path":"a"} x)"), kPathSchema, nullptr,
       "Tool arguments are not a JSON object: {\"path\":\"a\"} x"},
      {"number", json::Value(42), kPathSchema, nullptr, "Tool arguments are not a JSON object: 42"},
      {"float", json::Value(1.0), kPathSchema, nullptr, "Tool arguments are not a JSON object: 1.0"},
      {"boolean", json::Value(true), kPathSchema, nullptr, "Tool arguments are not a JSON object: true"},
      {"array", j("[1, 2]"), kPathSchema, nullptr, "Tool arguments are not a JSON object: [1,2]"},
      {"coerced", j(R"({"count":"5"})"), R"({"type":"object","properties":{"count":{"type":"integer"}}})",
       R"({"count":5})", nullptr},
  };
  for (const Case& c : cases) {
    SchemaTool tool(c.schema);
    // The copy is taken before the call. In the coerced case the result holds 5 where the input
    // holds "5", so comparing with the copy proves that the coercion worked on a separate value.
    json::Value before = c.raw;
    auto prepared = prepare_tool_arguments(tool, c.raw);
    EXPECT_EQ(c.raw, before) << c.name << ": the raw arguments stay as sent";
    if (c.error == nullptr) {
      // ASSERT rather than EXPECT, since the next line dereferences the result and may do so only
      // on success.
      ASSERT_TRUE(prepared.ok()) << c.name << ": " << prepared.error().message();
      // Keys are written in sorted order, whatever the order sent: path, extra comes out as extra,
      // path.
      EXPECT_EQ(json::write_compact(*prepared), c.arguments) << c.name;
    } else {
      ASSERT_FALSE(prepared.ok()) << c.name;
      EXPECT_EQ(prepared.error().message(), c.error) << c.name;
    }
  }
}

TEST(PrepareToolArguments, ValidatesWhatTheToolPrepared) {
  SchemaTool tool(kPathSchema, /*renames=*/true);
  // The schema requires path and the input has only file, so success proves that the hook runs
  // before validation. The other order would report path as a required property.
  auto prepared = prepare_tool_arguments(tool, j(R"({"file":"a.txt"})"));
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  EXPECT_EQ(json::write_compact(*prepared), R"({"path":"a.txt"})");
}

// The text "x" cannot become an integer, so it stays as it is and is reported. The two parts of
// the message have their own orders: in the second case the error for path comes before the one
// for n, while the received arguments are indented by two spaces with sorted keys, n before note.
TEST(ValidateToolArguments, WritesTheErrorTextExactly) {
  struct Case {
    const char* tool;
    const char* schema;
    const char* arguments;
    const char* text;
  } cases[] = {
      {"NAME", R"({"type":"object","properties":{"count":{"type":"integer"}}})", R"({"count":"x"})",
       "Validation failed for tool \"NAME\":\n"
       "  - count: \"x\" is not of type \"integer\"\n"
       "\n"
       "Received arguments:\n"
       "{\n"
       "  \"count\": \"x\"\n"
       "}"},
      // Every error, one line each; the null is removed before validation
      // yet shown as received.
      {"edit",
       R"({"type":"object","required":["path"],
           "properties":{"path":{"type":"string"},"note":{"type":"string"},"n":{"type":"integer"}}})",
       R"({"note":null,"n":"x"})",
       "Validation failed for tool \"edit\":\n"
       "  - path: \"path\" is a required property\n"
       "  - n: \"x\" is not of type \"integer\"\n"
       "\n"
       "Received arguments:\n"
       "{\n"
       "  \"n\": \"x\",\n"
       "  \"note\": null\n"
       "}"},
  };
  for (const Case& c : cases) {
    auto result = validate_tool_arguments(c.tool, j(c.schema), j(c.arguments));
    ASSERT_FALSE(result.ok()) << c.tool;
    EXPECT_EQ(result.error().message(), c.text) << c.tool;
  }
}

// An array index is a piece of the path like a member name, and a missing property is named below
// the object that lacks it: b missing from a gives a.b. An error on the whole value is placed at
// "root". The last case has a required null whose type is array; it is neither removed nor
// coerced, so the type error shows null.
TEST(ValidateToolArguments, NamesEachErrorByItsDottedPath) {
  struct Case {
    const char* schema;
    const char* arguments;
    const char* first_line;
  } cases[] = {
      {R"({"properties":{"edits":{"items":{"properties":{"oldText":{"type":"string"}}}}}})",
       R"({"edits":[{"oldText":5}]})", "  - edits.0.oldText: 5 is not of type \"string\""},
      {R"({"properties":{"a":{"required":["b"]}}})", R"({"a":{}})", "  - a.b: \"b\" is a required property"},
      {R"({"maxProperties":0})", R"({"x":1})", "  - root: {\"x\":1} has too many properties (at most 0)"},
      {R"({"properties":{"a/b":{"type":"string"}}})", R"({"a/b":1})", "  - a~1b: 1 is not of type \"string\""},
      {R"({"required":["n"],"properties":{"n":{"type":"array"}}})", R"({"n":null})",
       "  - n: null is not of type \"array\""},
  };
  for (const Case& c : cases) {
    auto result = validate_tool_arguments("t", j(c.schema), j(c.arguments));
    ASSERT_FALSE(result.ok()) << c.schema;
    const std::string& text = result.error().message();
    // Skips the header line and cuts out the line after it: start is one past the first line
    // break, and the length runs up to the next one. Were there no line break, npos + 1 would wrap
    // to 0 and the whole text would be compared.
    std::size_t start = text.find('\n') + 1;
    EXPECT_EQ(text.substr(start, text.find('\n', start) - start), c.first_line) << c.schema;
  }
}

// An optional null is dropped, but dropping a required one would only turn it into a missing
// property. It becomes the empty value of its type instead: 0, false or "".
TEST(ValidateToolArguments, CoercesRequiredNullsByType) {
  struct Case {
    const char* type;
    const char* arguments;
  } cases[] = {
      {"integer", R"({"v":0})"}, {"number", R"({"v":0})"}, {"boolean", R"({"v":false})"}, {"string", R"({"v":""})"},
  };
  for (const Case& c : cases) {
    std::string schema = std::string(R"({"type":"object","required":["v"],"properties":{"v":{"type":")") + c.type +
                         R"("}}})";
    auto result = validate_tool_arguments("t", j(schema), j(R"({"v":null})"));
    ASSERT_TRUE(result.ok()) << c.type << ": " << result.error().message();
    EXPECT_EQ(json::write_compact(*result), c.arguments) << c.type;
  }
}

// The pattern "(" opens a group that is not closed, so the schema cannot compile. The arguments
// then pass although q is missing, yet "5" still becomes 5: coercion does not depend on a compiled
// schema.
TEST(ValidateToolArguments, PassesArgumentsThroughASchemaThatDoesNotCompile) {
  testing::LogCapture log("zelto_agent=debug");
  json::Value schema = j(R"({"type":"object","properties":{"n":{"type":"integer"},"p":{"pattern":"("}},"required":["q"]})");
  // Three calls must give two log lines: the repeat of fail-open-a stays silent, and fail-open-b
  // has a line of its own. The memory of logged names outlives a call, so another test in the same
  // process that used these names first would take lines away from this one.
  for (const char* tool : {"fail-open-a", "fail-open-a", "fail-open-b"}) {
    auto result = validate_tool_arguments(tool, schema, j(R"({"n":"5","p":7})"));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(json::write_compact(*result), R"({"n":5,"p":7})");
  }
  // Logged at debug, once per tool name.
  std::vector<std::string> lines = log.lines();
  // ASSERT, because the checks below index lines[0] and lines[1].
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("tool schema does not compile; arguments pass unvalidated tool=fail-open-a"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("pattern"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("tool=fail-open-b"), std::string::npos) << lines[1];
}

// Empty pieces are dropped, so //x/ gives x, and a pointer with no piece left gives root. A piece
// holding one space is not empty and stays. The escapes ~1 and ~0 are not decoded, which keeps a
// slash inside a name visible as ~1. A missing name, the fourth member here, is joined on as a
// last piece: /a with b gives a.b.
TEST(ValidationErrorPath, JoinsThePointersPiecesAndTheMissingName) {
  struct Case {
    json_schema::ValidationError error;
    const char* path;
  } cases[] = {
      {{"/edits/0/oldText", "type", "", {}}, "edits.0.oldText"},
      {{"", "required", "", "path"}, "path"},
      {{"/a", "required", "", "b"}, "a.b"},
      {{"", "type", "", {}}, "root"},
      {{"/a~1b", "type", "", {}}, "a~1b"},
      {{"/m~0n", "type", "", {}}, "m~0n"},
      {{"//x/", "type", "", {}}, "x"},
      {{"/", "type", "", {}}, "root"},
      // The pointers of RFC 6901 section 5.
      {{"/foo", "type", "", {}}, "foo"},
      {{"/foo/0", "type", "", {}}, "foo.0"},
      {{"/c%d", "type", "", {}}, "c%d"},
      {{"/e^f", "type", "", {}}, "e^f"},
      {{"/g|h", "type", "", {}}, "g|h"},
      {{"/i\\j", "type", "", {}}, "i\\j"},
      {{"/k\"l", "type", "", {}}, "k\"l"},
      {{"/ ", "type", "", {}}, " "},
  };
  for (const Case& c : cases) EXPECT_EQ(validation_error_path(c.error), c.path) << c.error.instance_pointer;
}

}  // namespace
}  // namespace zelto::agent
