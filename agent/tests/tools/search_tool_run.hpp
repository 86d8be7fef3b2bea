// Runs one call of a search tool (ls, find, grep) on a test loop and gives
// what the model would see.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::tools {

struct SearchToolRun {
  bool failed = false;
  std::string text;     // the one text part, or the failure text
  std::string details;  // compact JSON
};

// A JSON object text with "path" and then `more` (members as JSON text).
inline std::string arguments_for(const std::filesystem::path& path, std::string_view more = "") {
  std::string arguments = "{\"path\":";
  arguments += json::write_compact(json::Value(path.string()));
  if (!more.empty()) {
    arguments += ',';
    arguments += more;
  }
  arguments += '}';
  return arguments;
}

// The same with "pattern" first among `more`.
inline std::string pattern_arguments(const std::filesystem::path& root, std::string_view pattern,
                                     std::string_view more = "") {
  std::string members = "\"pattern\":";
  members += json::write_compact(json::Value(pattern));
  if (!more.empty()) {
    members += ',';
    members += more;
  }
  return arguments_for(root, members);
}

// Makes `tree` a Git repository holding `files` (name, content).
inline void fill_repository(const testing::TempFolder& tree,
                            std::initializer_list<std::pair<const char*, std::string_view>> files) {
  auto init = testing::run_shell_command("git init -q " + testing::shell_quote(tree.str()));
  ASSERT_TRUE(init.ok()) << init.error().message();
  for (const auto& [name, content] : files) tree.write(name, content);
}

// `arguments` is JSON text.
inline SearchToolRun run_search_tool(const agent::Tool& tool, std::string_view arguments,
                                     CancellationToken cancel = CancellationToken()) {
  auto parsed = json::parse(arguments);
  EXPECT_TRUE(parsed.ok()) << arguments;
  testing::TestLoop loop;
  agent::ToolOutput output =
      loop.run(tool.execute("call-1", parsed ? std::move(*parsed) : json::Value(), std::move(cancel),
                            agent::no_tool_updates()));
  SearchToolRun run;
  if (!output) {
    run.failed = true;
    run.text = output.error().full_text();
    return run;
  }
  EXPECT_EQ(output->content.size(), 1u);
  EXPECT_FALSE(output->is_error);
  if (!output->content.empty()) run.text = std::string(std::get<agent::TextPart>(output->content[0]).text.view());
  run.details = json::write_compact(output->details.get());
  return run;
}

// The lines of a text, in order.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A test over a Git repository in a temporary folder, searched with `Tool`
// built on that folder.
template <class Tool>
class SearchRepository : public ::testing::Test {
 protected:
  SearchToolRun search(std::string_view pattern, std::string_view more = "") {
    return run_search_tool(Tool(tree.path()), pattern_arguments(tree.path(), pattern, more));
  }

  testing::TempFolder tree;
};

}  // namespace zelto::tools
