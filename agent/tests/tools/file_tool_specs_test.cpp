// What the model is told about the file tools: names, labels, descriptions
// and parameter schemas, as written to providers (keys in byte order).
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/tools/count_argument.hpp"
#include "agent/src/tools/edit_tool.hpp"
#include "agent/src/tools/read_tool.hpp"
#include "agent/src/tools/write_tool.hpp"

namespace zelto::tools {
namespace {

// Compares the schemas as exact text, so a changed word, a new key or a different order within
// "required" fails the test. A deliberate change to a tool's parameters must be repeated here.
TEST(FileToolSpecs, NamesDescriptionsAndSchemas) {
  const ReadTool read("/w");
  const WriteTool write("/w");
  const EditTool edit("/w");
  struct Case {
    // A reference, because the tools are used through their base class and must not be copied into
    // it. The three tools above outlive the table.
    const agent::Tool& tool;
    const char* name;
    std::string_view description;
    const char* schema;
  };
  // The raw strings use j as a delimiter because the descriptions contain a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {read, "read", kReadDescription,
       R"j({"properties":{"limit":{"description":"Maximum number of lines to read","type":"number"},)j"
       R"j("offset":{"description":"Line number to start reading from (1-indexed)","type":"number"},)j"
       R"j("path":{"description":"Path to the file to read (relative or absolute)","type":"string"}},)j"
       R"j("required":["path"],"type":"object"})j"},
      {write, "write", kWriteDescription,
       R"j({"properties":{"content":{"description":"Content to write to the file","type":"string"},)j"
       R"j("path":{"description":"Path to the file to write (relative or absolute)","type":"string"}},)j"
       R"j("required":["path","content"],"type":"object"})j"},
      {edit, "edit", kEditDescription,
       R"j({"properties":{"edits":{"description":"One or more targeted replacements. Each edit is matched against )j"
       R"j(the original file, not incrementally. Do not include overlapping or nested edits. If two changes touch )j"
       R"j(the same block or nearby lines, merge them into one edit instead.","items":{"properties":{"newText":)j"
       R"j({"description":"Replacement text for this targeted edit.","type":"string"},"oldText":{"description":)j"
       R"j("Exact text for one targeted replacement. It must be unique in the original file and must not overlap )j"
       R"j(with any other edits[].oldText in the same call.","type":"string"}},"required":["oldText","newText"],)j"
       R"j("type":"object"},"type":"array"},"path":{"description":"Path to the file to edit (relative or )j"
       R"j(absolute)","type":"string"}},"required":["path","edits"],"type":"object"})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name(), c.name);
    EXPECT_EQ(c.tool.label(), c.name);
    EXPECT_EQ(c.tool.description(), c.description);
    EXPECT_EQ(json::write_compact(c.tool.parameters()), c.schema) << c.name;
    // None of the three declares an output schema or asks for an execution mode of its own.
    EXPECT_FALSE(c.tool.output_schema().has_value()) << c.name;
    EXPECT_FALSE(c.tool.execution_mode().has_value()) << c.name;
    const agent::ToolSpec spec = c.tool.spec();
    EXPECT_EQ(spec.name.view(), c.name);
  }
}

// Shows how a JSON number from the model becomes a line count without overflow: fractions are
// dropped, negative values become 0 and values too large become the maximum. Anything that is not
// a number, even the string "3", gives no count.
TEST(SaturatingCount, AnyNumberAsACount) {
  struct Case {
    json::Value value;
    std::optional<std::uint64_t> count;
  };
  // 1e20 lies above the 64-bit maximum of about 1.8e19, where a plain cast from double would be
  // undefined. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
  // rounded to ...992 before the call.
  const Case cases[] = {
      {json::Value(3), 3},
      {json::Value(2.9), 2},
      {json::Value(-4), 0},
      {json::Value(-0.5), 0},
      {json::Value(1e20), UINT64_MAX},
      {json::Value(18446744073709551615ull), UINT64_MAX},
      {json::Value(9007199254740993.0), 9007199254740992ull},
      {json::Value("3"), std::nullopt},
      {json::Value(true), std::nullopt},
      {json::Value(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_count(c.value), c.count) << json::write_compact(c.value);
}

}  // namespace
}  // namespace zelto::tools
