// A stdio server's standard error: the lines kept and how a failure text
// sums them up.
#include "runner/src/plugins/mcp/stderr_tail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/text/known_secrets.hpp"
#include "base/tests/support/log_capture.hpp"

namespace zelto::mcp {
namespace {

// Writes `bytes` into a pipe, closes it, and reads it as a server's
// standard error.
std::vector<std::string> tail_of(const std::string& bytes, std::string plugin = "p") {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  process::UniqueFd read_end(ends[0]), write_end(ends[1]);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(write_end.get(), bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    write_end.reset();
  });
  auto tail = std::make_shared<StderrTail>();
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  runtime.block_on(read_server_stderr(std::move(read_end), std::move(plugin), tail));
  writer.join();
  return tail->lines();
}

TEST(StderrTail, KeepsTheLastFortyLinesAsTheyWereMeant) {
  std::string many;
  std::vector<std::string> last;
  for (int n = 1; n <= 45; ++n) {
    many += "line " + std::to_string(n) + "\n";
    if (n >= 6) last.push_back("line " + std::to_string(n));
  }
  EXPECT_EQ(tail_of(many), last);
  // Lines the tail drops again at once, an over-long one among them, and a
  // last line without its line feed.
  EXPECT_EQ(tail_of(std::string(20000, 'x') + "\n" + many), last);
  std::vector<std::string> unfinished(last.begin() + 1, last.end());
  unfinished.push_back("no line feed");
  EXPECT_EQ(tail_of(many + "no line feed"), unfinished);

  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"error: bad token\r\n", {"error: bad token"}},
      {"  indented \u3000\n", {"  indented"}},
      {"bad \xff byte\n", {"bad \uFFFD byte"}},
      {"\nafter\n", {"", "after"}},
      {"no line feed", {"no line feed"}},
      {std::string(9000, 'a') + "\nnext\n", {std::string(kStderrLineBytes, 'a'), "next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tail_of(c.bytes), c.lines) << c.bytes.substr(0, 40);
}

TEST(StderrTail, LogsEachLineWithItsPluginAndWithoutItsSecrets) {
  // What a server prints: named values in the shapes people write them,
  // and a secret the Runner gave it, which only the known values catch.
  auto known = std::make_shared<text::KnownSecrets>();
  known->set_group("plugin github", {"gh-plugin-secret-7781"});
  const text::KnownSecretsInUse in_use(known);
  const std::string printed =
      "starting\n"
      "using token=abc123secretvalue\n"
      "config {\"api_key\": \"zq81-api-key-value\", \"region\": \"eu\"}\n"
      "DB_PASSWORD=hunter2-db-pass psql ready\n"
      "connected with gh-plugin-secret-7781\n";
  const std::vector<std::string> secrets = {"abc123secretvalue", "zq81-api-key-value", "hunter2-db-pass",
                                            "gh-plugin-secret-7781"};
  // At debug every line is logged; at the default level none is, but the
  // tail still reaches the WARN line and the error text of a failed start.
  for (const std::string_view filter : {"zelto::plugins::mcp=debug", "zelto=info"}) {
    SCOPED_TRACE(filter);
    testing::LogCapture capture(filter);
    std::vector<std::string> seen = tail_of(printed, "github");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], "config {\"api_key\": \"«redacted 18 chars»\", \"region\": \"eu\"}");
    EXPECT_EQ(seen[3], "DB_PASSWORD=«redacted 15 chars» psql ready");
    EXPECT_EQ(seen[4], "connected with «redacted 21 chars»");
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), filter == "zelto=info" ? 0u : 5u);
    if (!lines.empty()) {
      EXPECT_NE(lines[0].find("starting"), std::string::npos);
      EXPECT_NE(lines[0].find("plugin=github"), std::string::npos);
    }
    seen.insert(seen.end(), lines.begin(), lines.end());
    for (const std::string& line : seen) {
      for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(StderrTail, SummarizesTheLastMeaningfulLines) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> summary;
  };
  const std::string four_hundred(400, 'z');
  std::string four_hundred_one = "\u00e9" + std::string(400, 'z');
  const std::vector<Case> cases = {
      {{"TypeError: boom", "    at main (x.js:1)", "  ^^^  ", ""}, "TypeError: boom"},
      {{"one", "two", "three", "four", "five", "six"}, "three \u00B7 four \u00B7 five \u00B7 six"},
      {{"", "   ", "^^^"}, std::nullopt},
      {{}, std::nullopt},
      {{four_hundred}, four_hundred},
      {{four_hundred_one}, "\u2026" + std::string(399, 'z')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_stderr_tail(c.lines), c.summary) << (c.lines.empty() ? "" : c.lines.front().substr(0, 20));
  }
}

}  // namespace
}  // namespace zelto::mcp
