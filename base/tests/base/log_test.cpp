#include "base/src/base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/src/base/log_line.hpp"
#include "base/src/base/logger.hpp"
#include "base/src/text/known_secrets.hpp"
#include "base/tests/support/log_capture.hpp"

namespace zelto::log {
namespace {

// 2024-05-01T12:00:00.123456Z
const WallTime fixed_time = WallTime(std::chrono::seconds(1714564800) + std::chrono::microseconds(123456));

enum class Kind { chat, roster };
std::string_view to_string(Kind kind) { return kind == Kind::chat ? "chat" : "roster"; }

TEST(LogLine, PlainGoldenLines) {
  const Error failure = Error("connection refused").context("uploading blob");
  const std::string chat_id = "c-1";
  const std::filesystem::path path = "/tmp/zelto data/credentials.json";
  // Fields view their values, so every value outlives the table.
  const int pid = 4242, delta = -3;
  const std::uint16_t port = 4862;
  const bool ok = true;
  const double after = 1.5;
  const Kind kind = Kind::roster;
  struct Case {
    Level level;
    std::string_view message;
    std::vector<Field> fields;
    std::string_view line;
  } cases[] = {
      {Level::info, "saving credentials", {}, "2024-05-01T12:00:00.123456Z  INFO saving credentials"},
      {Level::warn,
       "relay rejected blob; dropping",
       {{"error", failure}, {"chat_id", chat_id}},
       "2024-05-01T12:00:00.123456Z  WARN relay rejected blob; dropping error=uploading blob: connection refused "
       "chat_id=c-1"},
      {Level::error, "pushing", {{"pid", pid}, {"port", port}, {"delta", delta}},
       "2024-05-01T12:00:00.123456Z ERROR pushing pid=4242 port=4862 delta=-3"},
      {Level::debug, "retry", {{"ok", ok}, {"after", after}, {"kind", kind}},
       "2024-05-01T12:00:00.123456Z DEBUG retry ok=true after=1.5 kind=roster"},
      {Level::trace, "reading", {{"path", path}, {"name", "mcp.json"}},
       "2024-05-01T12:00:00.123456Z TRACE reading path=/tmp/zelto data/credentials.json name=mcp.json"},
      {Level::info, "", {{"addr", "127.0.0.1:4862"}}, "2024-05-01T12:00:00.123456Z  INFO addr=127.0.0.1:4862"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(fixed_time, c.level, c.message, c.fields, false), c.line);
}

TEST(LogLine, ControlCharactersAreEscapedSoAnEventStaysOnOneLine) {
  const std::string value = "line one\nline two\r\t\x1b[31mred\x7f";
  const std::vector<Field> fields = {{"error", value}};
  EXPECT_EQ(format_log_line(fixed_time, Level::warn, "bad\nmessage", fields, false),
            "2024-05-01T12:00:00.123456Z  WARN bad\\nmessage error=line one\\nline two\\r\\t\\x1b[31mred\\x7f");

  // C1 controls, as a lone byte (CSI to an eight-bit terminal) and as UTF-8;
  // other characters beyond ASCII stay as they are.
  const std::vector<Field> c1 = {{"name", "a\x9b" "2Jb\xc2\x9b" "2J\xc3\xa9"}};
  EXPECT_EQ(format_log_line(fixed_time, Level::warn, "x", c1, false),
            "2024-05-01T12:00:00.123456Z  WARN x name=a\\x9b2Jb\\u009b2J\xc3\xa9");
}

TEST(LogLine, ColouredGoldenLine) {
  const std::vector<Field> fields = {{"chat_id", "c-1"}};
  EXPECT_EQ(format_log_line(fixed_time, Level::warn, "dropping", fields, true),
            "\x1b[2m2024-05-01T12:00:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m dropping "
            "\x1b[3mchat_id\x1b[0m\x1b[2m=\x1b[0mc-1");
  EXPECT_EQ(format_log_line(fixed_time, Level::error, "x", {}, true),
            "\x1b[2m2024-05-01T12:00:00.123456Z\x1b[0m \x1b[31mERROR\x1b[0m x");
}

TEST(Logger, WritesFilteredEventsToItsSink) {
  testing::LogCapture capture("zelto=info,zelto::sync=debug");
  info("zelto::app", "saving credentials", {{"chat_id", "c-1"}});
  debug("zelto::app", "dropped");
  debug("zelto::sync::socket", "kept");
  error("zelto_agent::retry", "dropped, no directive covers it");
  warn("zelto", "relay rejected blob; dropping", {{"error", Error("bad_request: Missing id")}});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 " INFO saving credentials chat_id=c-1",
                                 "DEBUG kept",
                                 " WARN relay rejected blob; dropping error=bad_request: Missing id",
                             }));
}

// What other programs and servers say reaches the log as messages, text
// fields and errors; at every level none of it may show a credential, and
// the program's own secrets are hidden whatever their shape.
TEST(Logger, HidesSecretsInEveryLineAtEveryLevel) {
  auto known = std::make_shared<text::KnownSecrets>();
  known->set_group("credentials", {"plain-provider-key-0042"});
  // Made before the logger that writes the lines, as an App is made
  // before a test captures its log.
  const text::KnownSecretsInUse hidden(known);
  testing::LogCapture capture("trace");
  const std::string stderr_line = R"(connecting {"api_key": "abcd1234efgh", "user": "me"} DB_PASSWORD=hunter2secret)";
  const std::string provider_body = R"({"error":{"message":"Incorrect API key provided: plain-provider-key-0042"}})";
  const std::string key_block = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIIrYSSNQFaA=\n-----END EC PRIVATE KEY-----";
  const std::string cut_block = "key\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
  const std::vector<std::string> secrets = {"abcd1234efgh", "hunter2secret", "plain-provider-key-0042",
                                            "b3BlbnNzaC1rZXk", "MHcCAQEEIIrYSSNQFaA", "sk-abcdefghijklmnopqrstu"};
  for (const Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
    event(level, "zelto::mcp", "server said", {{"line", stderr_line}});
    event(level, "zelto_agent::retry", "retrying provider request",
          {{"error", Error("401 Unauthorized: " + provider_body)}});
    event(level, "zelto::mcp", cut_block);
    event(level, "zelto::relay", "relay refused", {{"error", std::string_view(key_block)}});
    event(level, "zelto::relay", "sk-abcdefghijklmnopqrstu in the message");
  }
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 25u);
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Only the secrets go; the rest of each line stays, escaped as before.
  EXPECT_TRUE(testing::has_line(lines, R"("user": "me"} DB_PASSWORD=«redacted 13 chars»)")) << lines[0];
  EXPECT_TRUE(testing::has_line(lines, "TRACE key\\n«redacted")) << lines[2];
}

TEST(Logger, MacroFormsSkipTheirFieldsWhenDropped) {
  testing::LogCapture capture("zelto=warn");
  int evaluated = 0;
  const auto costly = [&] {
    ++evaluated;
    return std::string("value");
  };
  ZELTO_LOG_DEBUG("zelto::sync", "dropped", {"value", costly()});
  ZELTO_LOG_INFO("zelto::sync", "dropped");
  EXPECT_EQ(evaluated, 0);
  ZELTO_LOG_WARN("zelto::sync", "kept", {"value", costly()}, {"n", 2});
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{" WARN kept value=value n=2"});
}

TEST(Logger, NothingIsWrittenWithoutALogger) {
  auto previous = replace_logger(nullptr);
  EXPECT_FALSE(enabled(Level::error, "zelto"));
  error("zelto", "goes nowhere");
  replace_logger(std::move(previous));
}

TEST(Logger, InstallingASecondLoggerFails) {
  auto previous = replace_logger(nullptr);
  Logger::Options options;
  options.sink = [](std::string_view) {};
  ASSERT_TRUE(install_logger(std::make_unique<Logger>(options)).ok());
  const Status second = install_logger(std::make_unique<Logger>(options));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), install_failed_text);
  replace_logger(std::move(previous));
}

TEST(Logger, StandardErrorSinkWritesWholeLines) {
  const auto sink = standard_error_sink();
  ::testing::internal::CaptureStderr();
  sink("first line");
  sink("second line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first line\nsecond line\n");
}

TEST(Logger, ConcurrentWritersKeepLinesWhole) {
  testing::LogCapture capture("zelto=info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("zelto::stress", "tick", {{"thread", t}, {"i", i}});
    });
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with(" INFO tick thread=")) << line;
}

}  // namespace
}  // namespace zelto::log
