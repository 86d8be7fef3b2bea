/*
 * Runs the bash, bash_input and bash_output tools together against real shells on real terminals,
 * while timeouts follow a virtual clock. A bash call starts a command and registers its session
 * with a shared recording host; the other two tools then find that session by id, type into it or
 * read what is new. Because output arrives in real time and the clock does not, tests first pump
 * the loop until the expected bytes are there and only then advance the clock.
 */
#include "agent/src/tools/bash_session_tools.hpp"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/src/json/write.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/unique_fd.hpp"
#include "agent/tests/support/tool_test_support.hpp"

namespace zelto::tools {
namespace {

using namespace std::chrono_literals;
using testing::RunningCall;
std::string text_of(const agent::ToolResult& result) { return testing::result_text(result); }

// Builds call arguments in place, so that a test can easily leave out a member or give it the
// wrong type.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [name, value] : members) o.set(name, value);
  return o;
}

// Real terminals, virtual time: the loop runs on real I/O and its clock
// moves only when a test moves it.
class SessionToolsTest : public ::testing::Test {
 protected:
  // Some tests end with a command still running. Dropping the host's references here, while the
  // loop and the temporary folder still exist, lets those sessions end and take their shells with
  // them.
  void TearDown() override { host->sessions.clear(); }

  // The fixed call id is what the host records on registration, so a test can check which call a
  // session came from.
  RunningCall start(const agent::Tool& tool, json::Value arguments, CancellationToken cancel = {}) {
    return testing::start_call(
        loop, tool.execute("call-7", std::move(arguments), std::move(cancel), agent::no_tool_updates()));
  }
  void pump_until(const std::function<bool()>& done) { testing::pump_until(loop, done); }
  agent::ToolOutput finish(RunningCall& call) { return testing::finish_call(loop, call); }
  // Starts a command with the hosted bash tool and waits until it runs.
  RunningCall start_command(const std::string& command, std::optional<double> timeout = std::nullopt) {
    json::Value arguments = object({{"command", json::Value(command)}, {"description", "test"}});
    // Without a timeout the member is left out altogether, so the tool sees a call that never
    // mentioned one.
    if (timeout) arguments.as_object().set("timeout", *timeout);
    RunningCall call = start(bash, std::move(arguments));
    pump_until([&] { return host->only() != nullptr; });
    return call;
  }

  testing::ScopedTmpdir tmpdir;
  const testing::TempFolder& temp = tmpdir.folder();
  testing::TestLoop loop;
  // Shared by all three tools, which is how an id returned by bash can be found by the other two.
  // It must be declared before them, since they are built from it.
  std::shared_ptr<testing::RecordingCommandRunHost> host = std::make_shared<testing::RecordingCommandRunHost>();
  BashTool bash = new_bash_tool_with_host(temp.str(), host);
  BashInputTool input{host};
  BashOutputTool output{host};
};

// Follows one command through its whole life: bash returns at the prompt, bash_input answers it
// and gets the final output, and a later bash_output finds no session any more.
TEST_F(SessionToolsTest, AnswerAPasswordPrompt) {
  RunningCall call = start_command(R"(read -p "Password: " x; echo "got $x")");
  std::shared_ptr<BashSession> session = host->only();
  // The prompt has to arrive before the clock moves. The two quiet seconds count from the output,
  // so advancing too early would not settle the wait.
  pump_until([&] { return pending_prompt_line(*session).has_value(); });
  loop.advance(2s);  // a prompt settles after two quiet seconds
  agent::ToolOutput waiting = finish(call);
  ASSERT_TRUE(waiting) << waiting.error().message();
  const std::string id = session->id();
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(host->registered_calls, std::vector<std::string>{"call-7"});
  EXPECT_EQ(text_of(*waiting), "Password: \n\n[Waiting for input: \"Password:\". The command is still running as session " +
                                   id + ": answer it with bash_input, or check on it with bash_output.]");
  EXPECT_EQ(json::write_compact(waiting->details.get()),
            R"({"full_output_path":null,"prompt":"Password:","session_id":")" + id +
                R"(","state":"waiting","summary":"Waiting for input","truncation":null})");

  RunningCall typed = start(input, object({{"session_id", json::Value(id)}, {"text", "hunter2"}}));
  agent::ToolOutput answered = finish(typed);
  ASSERT_TRUE(answered) << answered.error().message();
  // The terminal also echoes what was typed, so the result is searched for the command's answer
  // and not compared as a whole.
  EXPECT_NE(text_of(*answered).find("got hunter2"), std::string::npos) << text_of(*answered);
  // 28 is the length of the expected ending: two line feeds and 26 characters.
  EXPECT_EQ(text_of(*answered).substr(text_of(*answered).size() - 28), "\n\nCommand exited with code 0");
  EXPECT_FALSE(answered->is_error);

  // Gives up the test's own reference, so that it does not keep the ended session alive during the
  // next lookup.
  session.reset();
  RunningCall again = start(output, object({{"session_id", json::Value(id)}}));
  agent::ToolOutput gone = finish(again);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "No session " + id +
                                        ": it ended and its output was read, or it was stopped. Run the command again "
                                        "with bash if needed.");
}

TEST_F(SessionToolsTest, ControlCInterrupts) {
  RunningCall call = start_command("sleep 30");
  std::shared_ptr<BashSession> session = host->only();
  loop.advance(20s);  // the quiet period
  agent::ToolOutput quiet = finish(call);
  ASSERT_TRUE(quiet);
  EXPECT_NE(text_of(*quiet).find("[No output for 20 seconds."), std::string::npos) << text_of(*quiet);

  RunningCall typed = start(input, object({{"session_id", json::Value(session->id())}, {"text", "\\u0003"}}));
  agent::ToolOutput interrupted = finish(typed);
  ASSERT_FALSE(interrupted);
  const std::string message = interrupted.error().message();
  // Only the last 30 characters are compared, the length of the expected sentence, because
  // terminal echo may come before it.
  EXPECT_EQ(message.substr(message.size() - 30), "Command terminated by signal 2") << message;
}

TEST_F(SessionToolsTest, SessionTimeOutStopsIt) {
  RunningCall call = start_command("sleep 30", 1);
  // The one-second limit runs on the virtual clock, so the 30-second sleep is cut short without
  // any real waiting.
  loop.advance(1s);
  agent::ToolOutput stopped = finish(call);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "Command timed out after 1 seconds");
}

// A session ends with its shell, and so does what the shell left running.
// The shell waits on a FIFO until the test holds the pid.
TEST_F(SessionToolsTest, WhatAnEndedCommandLeftEndsWithIt) {
  const std::string fifo = temp.str() + "/go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // setsid moves the sleep into a session of its own, out of reach of a hangup of the terminal,
  // and the redirections detach it from the terminal's output. The shell prints its pid and then
  // blocks on the FIFO.
  RunningCall call = start_command("setsid sleep 300 >/dev/null 2>&1 & echo pid=$!; read line < " + fifo);
  std::shared_ptr<BashSession> session = host->only();
  // Waiting for the line feed makes sure the whole pid has arrived and not just its first digits.
  pump_until([&] { return bash_session_full_text(*session).find('\n') != std::string::npos; });
  const std::string text = bash_session_full_text(*session);
  ASSERT_EQ(text.rfind("pid=", 0), 0u) << text;
  // Skips the four characters of "pid="; stoi stops at the line end. The pidfd is opened while the
  // shell is still blocked, so the sleep is certain to be the process behind that pid.
  process::UniqueFd left(process::open_pidfd(std::stoi(text.substr(4))));
  ASSERT_TRUE(left.valid());
  std::ofstream(fifo) << "go\n";
  agent::ToolOutput done = finish(call);
  ASSERT_TRUE(done) << done.error().message();
  pollfd ended{left.get(), POLLIN, 0};
  // The sleep would last 300 seconds, so its end within 10 shows that it was killed along with the
  // session.
  EXPECT_EQ(::poll(&ended, 1, 10000), 1);
}

// Every byte a command writes reaches its session while the command still
// runs, whether it comes in one read of the terminal or in more than the
// reader takes at one wake-up (64 KiB, or 16 reads): what is left waiting
// after such a wake-up must be read without new output to announce it.
TEST_F(SessionToolsTest, AllOutputArrivesWhileTheCommandStillRuns) {
  // The sizes lie on and just past the 64 KiB limit of one wake-up, then go far beyond it; the
  // extra 7 keeps one of them off any round boundary.
  const std::size_t sizes[] = {1, 4095, 65536, 65537, 1048576 + 7, 3 * 1048576};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // mkfifo fails if the name exists, so every size gets its own.
    const std::string fifo = temp.str() + "/go-" + std::to_string(size);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The output has no line feeds, which the terminal would expand to two bytes, so the expected
    // total is exactly size plus the 3 bytes of "END". The final read keeps the shell alive while
    // the bytes are counted.
    RunningCall call = start_command("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' y; printf END; read line < " +
                                     fifo);
    std::shared_ptr<BashSession> session = host->only();
    pump_until([&] { return bash_session_total_output(*session) >= size + 3; });
    EXPECT_EQ(bash_session_total_output(*session), size + 3);
    const std::string text = bash_session_full_text(*session);
    // The text may be shorter than the total count, so only a minimum is required. It also keeps
    // the subtractions of 3 below from wrapping around on a short text.
    ASSERT_GE(text.size(), std::min<std::size_t>(size + 3, 4));
    // The first character that is not a y must be the start of "END", which shows that nothing
    // foreign slipped in between.
    EXPECT_EQ(text.find_first_not_of('y'), text.size() - 3);
    EXPECT_EQ(text.substr(text.size() - 3), "END");
    std::ofstream(fifo) << "go\n";
    ASSERT_TRUE(finish(call));
    session.reset();
    // The next round waits for the host to hold a session, so one left over from this round would
    // confuse it.
    host->sessions.clear();
  }
}

// Blanks around the id are ignored, and without wait_seconds the call returns at once. "ready" was
// already shown by the bash call, so only the notice is left.
TEST_F(SessionToolsTest, BashOutputFindsPaddedIdsAndReturnsAtOnce) {
  RunningCall call = start_command("echo ready; sleep 30");
  std::shared_ptr<BashSession> session = host->only();
  pump_until([&] { return bash_session_total_output(*session) > 0; });
  loop.advance(20s);
  ASSERT_TRUE(finish(call));
  RunningCall looked = start(output, object({{"session_id", json::Value("  " + session->id() + "\t")}}));
  agent::ToolOutput still = finish(looked);
  ASSERT_TRUE(still) << still.error().message();
  EXPECT_EQ(text_of(*still), "[Still running as session " + session->id() +
                                 ". Wait for more with bash_output, or answer it with bash_input.]");
}

// Arguments are checked before the session is looked up: an unknown id without text fails on the
// text. A value that is not a string counts as absent, and the message names the id already
// trimmed.
TEST_F(SessionToolsTest, ArgumentFailures) {
  struct Case {
    const agent::Tool* tool;
    json::Value arguments;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {&input, object({{"text", "x"}}), "session_id is required"},
      {&input, object({{"session_id", "abc"}}), "text is required"},
      {&input, object({{"session_id", "abc"}, {"text", 3}}), "text is required"},
      {&output, object({{"session_id", 5}}), "session_id is required"},
      {&output, object({{"session_id", " nope "}}),
       "No session nope: it ended and its output was read, or it was stopped. Run the command again with bash if "
       "needed."},
  };
  for (const auto& c : cases) {
    RunningCall call = start(*c.tool, c.arguments);
    agent::ToolOutput out = finish(call);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.failure);
  }
}

// The wait is clamped to between 0 and 300 seconds, so 1000 becomes 300 and -5 becomes 0. An
// absent value or one that is not a number means no wait, and fractions are kept.
TEST(BashOutputWait, Conversion) {
  struct Case {
    std::optional<json::Value> wait;
    Clock::Duration expected;
  } const cases[] = {
      {std::nullopt, 0s}, {json::Value(0), 0s}, {json::Value(-5), 0s}, {json::Value("x"), 0s},
      {json::Value(2.5), 2500ms}, {json::Value(1000), 300s}, {json::Value(300), 300s}, {json::Value(1), 1s},
  };
  for (const auto& c : cases) EXPECT_EQ(bash_output_wait(c.wait ? &*c.wait : nullptr), c.expected);
}

TEST_F(SessionToolsTest, EnterFalseSendsNoCarriageReturn) {
  RunningCall call = start_command(R"(read x; echo "[$x]")");
  std::shared_ptr<BashSession> session = host->only();
  loop.advance(20s);
  ASSERT_TRUE(finish(call));
  const json::Value id(session->id());
  RunningCall first = start(input, object({{"session_id", id}, {"text", "abc"}, {"enter", false}}));
  // Nothing else has been printed, so the three bytes are the echo of "abc". They must be in
  // before the clock moves, since the quiet period starts from them.
  pump_until([&] { return bash_session_total_output(*session) >= 3; });  // the terminal's echo
  loop.advance(20s);
  agent::ToolOutput half = finish(first);
  ASSERT_TRUE(half) << half.error().message();
  // The notice follows "abc" after just the two separating line feeds; a sent Enter would have
  // ended the line and let the read finish.
  EXPECT_EQ(text_of(*half).substr(0, 5), "abc\n\n") << "the line is not ended yet";
  RunningCall second = start(input, object({{"session_id", id}, {"text", "def"}}));
  agent::ToolOutput done = finish(second);
  ASSERT_TRUE(done) << done.error().message();
  // The second call leaves enter at its default of true, which completes the line. The shell reads
  // both pieces as one, so the terminal had kept the first.
  EXPECT_NE(text_of(*done).find("[abcdef]"), std::string::npos) << text_of(*done);
}

// Names and schemas must be available without a host. The schemas are compared as exact text, so a
// reworded description has to be changed here as well.
TEST(SessionToolIdentity, NamesAndSchemas) {
  BashInputTool in(nullptr);
  BashOutputTool out(nullptr);
  EXPECT_EQ(in.name(), "bash_input");
  EXPECT_EQ(in.label(), "bash_input");
  EXPECT_EQ(out.label(), "bash_output");
  // The raw strings need the j delimiter because a description contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(json::write_compact(in.parameters()),
            R"j({"properties":{"enter":{"description":"Press Enter after the text (default true)","type":"boolean"},)j"
            R"j("session_id":{"description":"The session id bash returned","type":"string"},"text":{"description":)j"
            R"j("What to type","type":"string"}},"required":["session_id","text"],"type":"object"})j");
  EXPECT_EQ(json::write_compact(out.parameters()),
            R"j({"properties":{"session_id":{"description":"The session id bash returned","type":"string"},)j"
            R"j("wait_seconds":{"description":"How long to wait for it to finish or print more (default 0: return )j"
            R"j(at once)","type":"number"}},"required":["session_id"],"type":"object"})j");
}

}  // namespace
}  // namespace zelto::tools
