/*
 * Parses real command words and checks which log filter default_log_filter picks for the resulting
 * command.
 */
#include "cli/src/entry/log_defaults.hpp"

#include <gtest/gtest.h>

#include "cli/src/command_line/parse_command_line.hpp"

namespace zelto::cli {
namespace {

TEST(DefaultLogFilter, InfoForProgressWarningsForListings) {
  // The second word does not decide it: "provider list" stays at info while "mcp list" goes to
  // warn.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"serve"}, "zelto=info,zelto_agent=info"},
      {{"identity", "show"}, "zelto=info,zelto_agent=info"},
      {{"pair"}, "zelto=info,zelto_agent=info"},
      {{"provider", "list"}, "zelto=info,zelto_agent=info"},
      {{"status"}, "zelto=info,zelto_agent=info"},
      {{"doctor"}, "zelto=info,zelto_agent=info"},
      {{"mcp", "list"}, "zelto=warn,zelto_agent=warn"},
      {{"marketplace", "reload"}, "zelto=warn,zelto_agent=warn"},
      {{"models", "reload"}, "zelto=warn,zelto_agent=warn"},
      {{"chats", "list"}, "zelto=warn,zelto_agent=warn"},
  };
  for (const auto& [words, filter] : cases) {
    // The lookup given here finds no value for any name, so the result depends on the words alone.
    auto parsed = parse_command_line(words, [](const char*) { return std::optional<std::string>(); });
    const Cli* cli = std::get_if<Cli>(&parsed);
    // This has to stop the test, since the next line dereferences both the Cli and its command.
    ASSERT_TRUE(cli != nullptr && cli->command) << words.front();
    EXPECT_EQ(default_log_filter(*cli->command), filter) << words.front();
  }
}

}  // namespace
}  // namespace zelto::cli
