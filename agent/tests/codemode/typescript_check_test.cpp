// Outside check: every TypeScript block the description holds compiles
// with tsc --noEmit, each block a module of its own beside the shared MCP
// types. The tsc is ZELTO_TSC from the environment when set, else the
// pinned one that tools/setup.sh unpacks; without either the test fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/src/codemode/description.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::codemode {
namespace {

using testing::FakeTool;
using testing::json_value;

// The environment wins over the pinned program, and no value means neither was there.
std::optional<std::string> find_tsc() {
  // An empty variable counts as unset. A given path is not looked up here, so a wrong one shows
  // only when the command is run.
  if (const char* given = std::getenv("ZELTO_TSC"); given != nullptr && *given != '\0') return given;
  std::string pinned = testing::test_program("tsc");
  if (std::filesystem::exists(pinned)) return pinned;
  return std::nullopt;
}

class Ask : public HostFunction {
 public:
  Ask(std::string name, std::string signature) : name_(std::move(name)), signature_(std::move(signature)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "Asks */ something.\n\nSecond line."; }
  std::string_view signature() const override { return signature_; }
  Task<Result<json::Value>> call(json::Array, CancellationToken) const override { co_return nullptr; }

 private:
  std::string name_, signature_;
};

// Returns the text between the fences without the line break before the closing one. The opening
// fence is 6 characters long and the closing one, with its line break, 4. For "```ts\nA\n```" the
// start is 0 and the end 7, so one character is taken at 6 and the search goes on at 11. Each
// opening fence must have a closing one.
std::vector<std::string> fenced_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  while ((at = text.find("```ts\n", at)) != std::string::npos) {
    std::size_t end = text.find("\n```", at + 6);
    blocks.push_back(text.substr(at + 6, end - at - 6));
    at = end + 4;
  }
  return blocks;
}

TEST(TypeScriptOutsideCheck, DescriptionBlocksCompile) {
  std::optional<std::string> tsc = find_tsc();
  // Has to end the test here, since the path is dereferenced further down.
  ASSERT_TRUE(tsc) << "tsc is not at " << testing::test_program("tsc") << ": run tools/setup.sh, or set ZELTO_TSC";
  // The shapes cover required and optional properties, a key that is no identifier ("max-items"),
  // a union with null, allOf, a schema that refers to itself, typed additional properties, a
  // constant with nested values, a tuple and an enum without members.
  const char* schemas[] = {
      R"({"type":"object","properties":{"path":{"type":"string","description":"File to read"},"limit":{"type":"integer"}},"required":["path"]})",
      R"({"type":"object","properties":{"order":{"type":"array","items":{"enum":["asc","desc"]}},"max-items":{"type":"integer"},"x":{"type":["string","null"]}}})",
      R"({"allOf":[{"type":"object","properties":{"a":{"type":"string"}}},{"type":["string","number"]}]})",
      R"({"type":"object","properties":{"child":{"$ref":"#"},"meta":{"type":"object","additionalProperties":{"type":"object","properties":{"v":{"type":"number","description":"V"}}}}}})",
      R"({"$defs":{"n":{"type":"object","properties":{"k":{"const":{"a":[1,true,null]}}}}},"type":"object","properties":{"t":{"type":"array","prefixItems":[{"$ref":"#/$defs/n"},{"type":"boolean"}]},"e":{"enum":[]}}})",
  };
  std::vector<ToolEntry> entries;
  int i = 0;
  for (const char* schema : schemas) {
    // Stays empty for tools 0, 3 and 4, so declarations with and without an output schema are both
    // compiled. Tool 2 gets the shape of an MCP call result, with content, isError and
    // structuredContent.
    std::optional<json::Value> output;
    if (i == 1) output = json_value(R"({"type":"object","properties":{"id":{"type":"string"}}})");
    if (i == 2) {
      output = json_value(R"({"type":"object","properties":{"content":{"type":"array","items":{"type":"object"}},
        "isError":{"type":"boolean"},"structuredContent":{"type":"object","properties":{"n":{"type":"number"}}}}})");
    }
    entries.push_back({"ns", std::make_shared<FakeTool>(FakeTool::Options{
                                 .name = "tool-" + std::to_string(i), .description = "Tool */ number " + std::to_string(i),
                                 .parameters = json_value(schema), .output_schema = output}),
                       ToolKind::listed});
    ++i;
  }
  // One name is dotted and one is plain, and the signatures are TypeScript text that ends up
  // before the compiler.
  std::vector<std::shared_ptr<const HostFunction>> functions = {
      std::make_shared<Ask>("models.ask", "(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>"),
      std::make_shared<Ask>("now", "(): Promise<number>")};
  std::string description = codemode_description(entries, {}, functions, CodemodeConfig{.declaration_budget = 100000});
  std::vector<std::string> blocks = fenced_blocks(description);
  // Five tools and two functions went in. Without this floor a description that lost its blocks
  // would leave nothing to compile and still pass.
  ASSERT_GE(blocks.size(), 7u);

  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelto-tsc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before tsc
  // opens it. No export line is added here, unlike for the blocks below.
  std::ofstream(folder / "mcp.d.ts") << kMcpTypes << "\n";
  std::string files = (folder / "mcp.d.ts").string();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // These types are already in mcp.d.ts; a second copy would not test anything new.
    if (blocks[b] == kMcpTypes) continue;
    std::filesystem::path file = folder / ("block" + std::to_string(b) + ".d.ts");
    // The export line turns the file into a module, so the same name declared in two blocks does
    // not clash.
    std::ofstream(file) << blocks[b] << "\nexport {};\n";
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    files += " " + file.string();
#pragma GCC diagnostic pop
  }
  // Standard output is redirected first and standard error then follows it, so both land in
  // out.txt.
  std::string command = *tsc + " --noEmit --strict " + files + " > " + (folder / "out.txt").string() + " 2>&1";
  // Returns after the command has ended, so the output file can be read straight away.
  int status = std::system(command.c_str());
  std::ifstream out(folder / "out.txt");
  std::string diagnostics((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  // An EXPECT rather than an ASSERT, so the folder is still removed after a failure.
  EXPECT_EQ(status, 0) << diagnostics;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelto::codemode
