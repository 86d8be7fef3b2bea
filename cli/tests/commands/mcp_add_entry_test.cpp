// `zelto mcp add`'s arguments as one mcp.json entry, every message with its
// quoting.
#include "cli/src/commands/mcp_add_entry.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "cli/src/command_line/cli.hpp"

namespace zelto::commands {
namespace {

// The parsed command's fields, its name left empty.
struct Add : cli::McpAdd {
  // The cases fill these parameters by position: words, transport, environment, headers,
  // description, seconds. An option given here stands for a flag the command line already parsed,
  // while one among `words` is still raw text that the entry builder has to deal with.
  Add(std::vector<std::string> words, std::optional<std::string> transport_word = {},
      std::vector<std::string> env_entries = {}, std::vector<std::string> header_entries = {},
      std::optional<std::string> about = {}, std::optional<std::uint64_t> seconds = {})
      : cli::McpAdd{"", std::move(words), std::move(transport_word), std::move(env_entries), std::move(header_entries),
                    std::move(about), seconds} {}
};

// Success and failure both become one string, so a single comparison covers either. The prefix
// keeps an error apart from an entry, which starts with a brace.
std::string built(const Add& add) {
  auto entry = build_mcp_add_entry(add.transport, add.env, add.header, add.description, add.timeout, add.target);
  return entry.ok() ? json::write_compact(*entry) : "error: " + entry.error().message();
}

TEST(McpAddEntry, EveryCaseAndMessage) {
  const std::string url = "http://127.0.0.1:9000/mcp";
  struct Case {
    Add add;
    // Entries are compared as compact text with their keys in alphabetical order, so a new
    // expected entry has to list its keys that way too.
    std::string expected;
  };
  const Case cases[] = {
      {{{"npx", "-y", "pkg", "~/dir"}}, R"({"args":["-y","pkg","~/dir"],"command":"npx"})"},
      {{{"npx"}}, R"({"command":"npx"})"},
      {{{url, "--transport", "http"}}, R"({"type":"http","url":"http://127.0.0.1:9000/mcp"})"},
      {{{url, "-H", "X-Team: blue", "--timeout=30", "--description", "  Team tools "}},
       R"({"description":"Team tools","headers":{"X-Team":"blue"},"timeout":30,"type":"http","url":"http://127.0.0.1:9000/mcp"})"},
      {{{"s"}, {}, {}, {}, {}, 1200}, R"({"command":"s","timeout":1200000})"},
      {{{"s"}, {}, {}, {}, {}, 999}, R"({"command":"s","timeout":999})"},
      {{{"s"}, {}, {}, {}, {}, 0}, R"({"command":"s"})"},
      {{{"s"}, {}, {}, {}, {}, 18446744073709552}, "error: --timeout is a number of seconds."},
      {{{url, "--timeout=+5"}}, R"({"timeout":5,"type":"http","url":"http://127.0.0.1:9000/mcp"})"},
      {{{url, "--timeout=-5"}}, "error: --timeout is a number of seconds."},
      {{{url, "--timeout", "+"}}, "error: --timeout is a number of seconds."},
      {{{url, "--timeout", "99999999999999999999"}}, "error: --timeout is a number of seconds."},
      {{{url, "http://127.0.0.1:9001/mcp"}},
       "error: A remote server is one URL, and \"http://127.0.0.1:9001/mcp\" follows it. Flags go before or after "
       "the URL; a command's arguments follow the command."},
      {{{url, "--other=1"}},
       "error: A remote server is one URL, and \"--other\" follows it. Flags go before or after the URL; a command's "
       "arguments follow the command."},
      {{{url, "say\"\\\x01"}},
       "error: A remote server is one URL, and \"say\\\"\\\\\\u{1}\" follows it. Flags go before or after the URL; a "
       "command's arguments follow the command."},
      {{{url, "-H"}}, "error: -H needs a value."},
      {{{url, "-t", "ws"}}, "error: --transport is stdio or http."},
      {{{"x", "y"}, "HTTP"}, "error: --transport is stdio or http."},
      {{{url, "y"}, "stdio"}, R"({"args":["y"],"command":"http://127.0.0.1:9000/mcp"})"},
      {{{"127.0.0.1:9000", "more"}, "http"}, "error: A remote server is one URL; 1 more words follow it."},
      {{{"HTTP://127.0.0.1:9000"}}, R"({"command":"HTTP://127.0.0.1:9000"})"},
      {{{"s"}, {}, {"A=1=2"}}, R"({"command":"s","env":{"A":"1=2"}})"},
      {{{"s"}, {}, {" A = 1 "}}, R"({"command":"s","env":{"A":" 1 "}})"},
      {{{"s"}, {}, {"A=1", "A=2"}}, R"({"command":"s","env":{"A":"2"}})"},
      {{{"s"}, {}, {"A"}}, "error: An environment variable is KEY=value, not \"A\"."},
      {{{url}, {}, {}, {"Accept:json"}}, R"({"headers":{"Accept":"json"},"type":"http","url":"http://127.0.0.1:9000/mcp"})"},
      {{{url}, {}, {}, {"Accept"}}, "error: A header is \"Name: value\", not \"Accept\"."},
      {{{"s"}, {}, {"A=1"}, {"X: y"}},
       "error: -H sets a remote server's headers. A command takes its environment: -e KEY=value."},
      {{{url, "-e", "A=1"}},
       "error: -e sets a command's environment. A remote server takes headers: -H \"Name: value\"."},
      {{{"s"}, {}, {}, {}, "   "}, R"({"command":"s"})"},
      {{{}}, "error: Give the command to run, or the server's URL, after the name."},
  };
  for (const Case& c : cases) {
    std::string words;
    // Brackets show where each word ends, so a failed case tells `[a b]` from `[a][b]` and an
    // empty target prints nothing.
    for (const std::string& word : c.add.target) words += "[" + word + "]";
    EXPECT_EQ(built(c.add), c.expected) << words;
  }
}

}  // namespace
}  // namespace zelto::commands
