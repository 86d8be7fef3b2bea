/*
 * Exercises a bash session from the inside: how it collects output, recognises a prompt, wakes its
 * followers, spills to a file, ends, and turns into a tool result. Nearly all tests feed bytes by
 * hand through add_output and end the session through set_outcome, and only one of them starts a
 * real process. Time comes from the test loop's virtual clock, so waits of many seconds can be
 * checked to the exact second. Rendering moves a read cursor inside the session, so the order of
 * renders within a test decides what each of them shows.
 */
#include "agent/src/tools/bash_session.hpp"

#include <poll.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/src/json/write.hpp"
#include "base/src/process/pidfd.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/tests/support/tool_test_support.hpp"

namespace zelto::tools {
namespace {

using namespace std::chrono_literals;

using testing::result_text;
using testing::read_file;

// Sessions keep a pointer to the loop's clock, so they must not outlive the loop. Members are
// destroyed in reverse order, which lets the host drop the sessions it holds before the loop goes.
class BashSessionTest : public ::testing::Test {
 protected:
  // Builds a session with no process behind it: the 0 sits where a session with a child takes its
  // pid. The id is fixed, so expected texts and file names can spell it out, but two sessions from
  // one test share that id. A small ring forces early output to be dropped.
  std::shared_ptr<BashSession> make(std::string command = "run it", std::size_t ring = kSessionRingCapacity) {
    return std::make_shared<BashSession>(
        BashSession::Options{"0a1b2c3d", std::move(command), &loop.clock(), 0, ring});
  }
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.push_back(entry.path().filename());
    return names;
  }

  // Must stay above the reference that binds to its folder, because members are initialised in the
  // order they are declared.
  testing::ScopedTmpdir tmpdir;
  const testing::TempFolder& temp = tmpdir.folder();
  testing::TestLoop loop;
  testing::RecordingCommandRunHost host;
};

// Two separate questions are put to the same output. A finished line can still be reported as the
// prompt line while the session does not count as awaiting input: "Password: " and "Password: \n"
// both give "Password:", but only the first awaits. Colour codes and trailing blanks are gone from
// the reported prompt.
TEST_F(BashSessionTest, PromptRecognition) {
  // 299 letters and a colon make 300 characters. The line still counts as a prompt, but it is
  // reported as its first 120 characters plus an ellipsis, so the closing colon is not in the
  // reported text.
  const std::string long_line = std::string(299, 'y') + ":";
  struct Case {
    const char* name;
    std::string output;
    bool awaits;
    std::optional<std::string> prompt;
  } const cases[] = {
      {"Password: without LF", "Password: ", true, "Password:"},
      {"Password: with LF", "Password: \n", false, "Password:"},
      {"build done", "build done\n", false, std::nullopt},
      {"a last question mark", "Proceed?", true, "Proceed?"},
      {"100%", "100%", false, std::nullopt},
      {"a 300-character line ending in a colon", long_line, true, std::string(120, 'y') + "\u2026"},
      {"colours around the prompt", "\x1b[1mPassword:\x1b[0m ", true, "Password:"},
  };
  for (const auto& c : cases) {
    auto session = make();
    session->add_output(c.output);
    EXPECT_EQ(session_awaits_input(*session), c.awaits) << c.name;
    EXPECT_EQ(pending_prompt_line(*session), c.prompt) << c.name;
  }
}

// A prompt counts only while no input is newer than the last output. Here the output comes at 0 s
// and the input at 1 s, so the prompt is taken as answered; new output at 2 s brings it back.
TEST_F(BashSessionTest, InputNewerThanOutputHidesThePrompt) {
  auto session = make();
  session->add_output("Password: ");
  loop.clock().advance(1s);
  session->with_state([&](BashSession::State& s) { s.last_input_at = loop.clock().now(); });
  EXPECT_FALSE(session_awaits_input(*session));
  EXPECT_EQ(pending_prompt_line(*session), std::nullopt);
  // Input counts as activity too: the last output is already a second old here.
  EXPECT_EQ(bash_session_last_activity_at(*session), loop.clock().now());
  loop.clock().advance(1s);
  session->add_output("Password again: ");
  // No line feed came between the two prompts, so both belong to one unfinished line and are
  // reported together, with the trailing space trimmed.
  EXPECT_EQ(pending_prompt_line(*session), "Password: Password again:");
}

// Output alone does not move the change generation. A follower first calls await_output_after with
// the offset it has read to: false means there is already more to read, true means the next output
// will wake it. Each request is used up by one wake-up, so a follower has to ask again before
// every wait.
TEST_F(BashSessionTest, OutputWakesFollowersOnlyOnceAsked) {
  auto session = make();
  const std::uint64_t before = session->changed().generation();
  session->add_output("streaming ");
  EXPECT_EQ(session->changed().generation(), before);
  EXPECT_FALSE(await_output_after(*session, 0));  // output came since: look again
  // "streaming " is 10 bytes, so a reader at offset 10 has seen everything and its request is
  // accepted. With the 3 and 6 bytes added below, the total becomes 19.
  ASSERT_TRUE(await_output_after(*session, 10));
  session->add_output("on ");
  EXPECT_EQ(session->changed().generation(), before + 1);
  session->add_output("and on");  // asked once, woken once
  EXPECT_EQ(session->changed().generation(), before + 1);
  EXPECT_EQ(bash_session_total_output(*session), 19u);
}

// A subscription's wait gives true for a change and false once the session itself is gone. The
// subscription therefore must not keep the session alive, or the last wait here would never
// finish.
TEST_F(BashSessionTest, SubscriptionsSeeChangesAndTheEnd) {
  auto session = make();
  BashSessionSubscription subscription = subscribe_bash_session(session);
  ASSERT_TRUE(await_output_after(*session, 0));
  session->add_output("x");  // before the wait: not missed
  EXPECT_TRUE(loop.run(subscription.wait()));
  // The change from "x" was used up by the previous wait, so this one has to sleep until something
  // new happens. The outcome then wakes it, although nobody asked for output again.
  auto waiting = loop.start(subscription.wait());
  loop.run_until_idle();
  EXPECT_FALSE(waiting.is_finished());
  session->set_outcome(agent::CommandExited{0});
  EXPECT_TRUE(loop.run(waiting.join()));
  auto last = loop.start(subscription.wait());
  loop.run_until_idle();
  session.reset();  // the last holder lets go
  EXPECT_FALSE(loop.run(last.join()));
}

// Both readers work on cleaned text: colour codes are removed and "\r\n" becomes "\n". Asking for
// more lines than exist returns those there are, and the final line feed does not add an empty
// last line.
TEST_F(BashSessionTest, RecentLinesAndFullText) {
  auto session = make();
  session->add_output("\x1b[32mone\x1b[0m\r\ntwo\nthree\n");
  EXPECT_EQ(bash_session_recent_lines(*session, 2), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(bash_session_recent_lines(*session, 10), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(bash_session_full_text(*session), "one\ntwo\nthree\n");
}

TEST_F(BashSessionTest, OutputSinceADroppedOffsetStartsAtALine) {
  // Of the 24 bytes written below, the 14-byte ring loses the first 10: "one\ntwo\n" and the "th"
  // of "three".
  auto session = make("cat log", 14);
  session->add_output("one\ntwo\nthree\nfour\nfive\n");  // 24 bytes; the ring keeps "ree\nfour\nfive\n"
  EXPECT_EQ(bash_session_total_output(*session), 24u);
  // Offset 3 lies in the dropped part, and the oldest kept byte is in the middle of "three". The
  // result skips that torn line and starts at "four", with the three lines before it counted, so
  // line numbers stay right even for lines no longer held.
  const SessionOutput since = bash_session_output_since(*session, 3);
  EXPECT_TRUE(since.front_dropped);
  EXPECT_EQ(since.bytes, "four\nfive\n");
  EXPECT_EQ(since.lines_before, 3u);
  // Offset 19 is where "five" begins (4+4+6+5 bytes), which the ring still holds, so nothing is
  // skipped and four lines come before it.
  const SessionOutput recent = bash_session_output_since(*session, 19);
  EXPECT_FALSE(recent.front_dropped);
  EXPECT_EQ(recent.bytes, "five\n");
  EXPECT_EQ(recent.lines_before, 4u);

  // The dropped front alone makes the render keep the output in a file.
  auto rendered = render_bash_session(*session, &host, 3, BashWaitReason::TimeLimit, 20s, false);
  ASSERT_TRUE(rendered);
  const auto& details = rendered->details->as_object();
  ASSERT_TRUE(details.find("full_output_path")->is_string());
  const std::string path = details.find("full_output_path")->as_string();
  // The line range comes from lines_before: three lines precede the text, so its two lines are
  // numbered 4 and 5 of 5.
  EXPECT_EQ(result_text(*rendered), "four\nfive\n\n\n[Showing lines 4-5 of 5. Full output: " + path +
                                    "]\n\n[Still running as session 0a1b2c3d. Wait for more with bash_output, or "
                                    "answer it with bash_input.]");
  EXPECT_EQ(path, temp.str() + "/zelto-0a1b2c3d-1700000000000.log");
  // The file holds all 24 bytes although the ring kept only 14, so dropped bytes must reach the
  // file and not just vanish.
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\nfour\nfive\n");
  EXPECT_TRUE(details.find("truncation")->is_null());
  // Rendering moves the read cursor to the end of the output, which is what lets a later render
  // show only what is new.
  EXPECT_EQ(bash_session_read_cursor(*session), 24u);
}

// Writes a little over 3 MiB in different piece sizes, so that the ring overflows inside a single
// write as well as between writes. The command string is only a label here; no process runs.
TEST_F(BashSessionTest, FileBeginsAtTheFirstByteWhateverTheRingDropped) {
  struct Case {
    const char* name;
    std::size_t chunk;  // bytes per add_output
  };
  const Case cases[] = {{"one write", 0}, {"small writes", 4096}, {"odd writes", 777777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    for (int line = 1; all.size() < 3 * 1048576; ++line) all += std::to_string(line) + "\n";
    auto session = make("seq 1 400000");
    const std::size_t step = c.chunk == 0 ? all.size() : c.chunk;
    // substr shortens the last piece to what is left, so the total need not be a multiple of the
    // step.
    for (std::size_t at = 0; at < all.size(); at += step) session->add_output(std::string_view(all).substr(at, step));
    EXPECT_TRUE(temp_files().size() >= 1u) << "the file exists before any render";
    auto rendered = render_bash_session(*session, &host, 0, BashWaitReason::TimeLimit, 20s, false);
    ASSERT_TRUE(rendered);
    const std::string path = rendered->details->find("full_output_path")->as_string();
    EXPECT_TRUE(read_file(path) == all) << "the file holds " << read_file(path).size() << " of " << all.size();
    session->add_output("tail\n");
    // Output that arrives after the render goes on being appended, and it can be read back at once
    // while the session is still alive.
    EXPECT_TRUE(read_file(path) == all + "tail\n");
    // A file whose path was rendered outlives its session. Left in place, it would satisfy the
    // next round's check that a file exists before any render.
    std::filesystem::remove(path);
  }
}

TEST_F(BashSessionTest, FileStopsAt64MiB) {
  auto session = make("yes");
  session->add_output(std::string(3000, '\n'));  // more than 2000 lines: the render opens the file
  auto rendered = render_bash_session(*session, &host, 0, BashWaitReason::TimeLimit, 20s, false);
  ASSERT_TRUE(rendered);
  const std::string path = rendered->details->find("full_output_path")->as_string();
  const std::string chunk(1 << 20, 'y');
  // With the 3000 bytes above, 64 pieces of 1 MiB come to 67111864 bytes, 3000 over the limit of
  // 67108864. The last piece is therefore cut partway, and the notice must start exactly at the
  // limit.
  for (int i = 0; i < 64; ++i) session->add_output(chunk);
  const std::string notice = "\n[Zelto stopped saving this output at 64.0MB.]\n";
  EXPECT_EQ(std::filesystem::file_size(path), 67108864u + notice.size());
  std::ifstream in(path, std::ios::binary);
  in.seekg(67108864);
  std::string end(notice.size(), '\0');
  in.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, notice);
}

// The first outcome wins. Later attempts to stop or end the session return false, and they neither
// cancel the token nor wake followers, so a late stop cannot turn a success into a failure.
TEST_F(BashSessionTest, StoppingAnEndedSessionChangesNothing) {
  auto session = make();
  EXPECT_TRUE(session->set_outcome(agent::CommandExited{0}));
  const std::uint64_t generation = session->changed().generation();
  EXPECT_FALSE(stop_bash_session(*session, "Stopped"));
  EXPECT_FALSE(session->set_outcome(agent::CommandExited{1}));
  EXPECT_EQ(bash_session_outcome(*session), CommandOutcome(agent::CommandExited{0}));
  EXPECT_FALSE(session->cancel_token().is_cancelled());
  EXPECT_EQ(session->changed().generation(), generation);
}

// Stopping sets the outcome and cancels the token together. The second stop finds an outcome
// already set, so the first reason stays the one reported.
TEST_F(BashSessionTest, StoppingARunningSessionEndsItOnce) {
  auto session = make();
  EXPECT_TRUE(close_bash_session(*session, "Stopped to make room"));
  EXPECT_FALSE(stop_bash_session(*session, "Stopped again"));
  EXPECT_EQ(bash_session_outcome(*session), CommandOutcome(agent::CommandStopped{"Stopped to make room"}));
  EXPECT_TRUE(session->cancel_token().is_cancelled());
}

// Letting go of the last reference is what cleans up: it kills the process, cancels the token and
// removes the output file, unless a render has already given out the file's path.
TEST_F(BashSessionTest, LastHolderKillsCancelsAndDeletesAnUnshownFile) {
  process::SpawnOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"300"};
  auto child = process::spawn_blocking(sleeper);
  ASSERT_TRUE(child);
  // The pidfd is opened before the child is moved into the session. It refers to this very process
  // and becomes readable when the process ends, so the end can be seen without relying on a pid.
  process::UniqueFd watch(process::open_pidfd(child->pid()));
  auto session = std::make_shared<BashSession>(
      BashSession::Options{"feedface", "sleep 300", &loop.clock(), static_cast<std::uint32_t>(child->pid())},
      std::move(*child));
  // The token and the file path are copied out now because the session is gone by the time they
  // are checked. The copied token still shares its cancelled state with the session's own.
  CancellationToken token = session->cancel_token();
  auto unshown = OutputFile::create("zelto-unshown");
  ASSERT_TRUE(unshown);
  const std::string unshown_path = unshown->path();
  // Puts the session in the state of having an open output file that no render has mentioned.
  session->with_state([&](BashSession::State& s) {
    s.full_output.writer.emplace(std::move(*unshown));
    s.full_output.state = BashSession::FullOutput::State::open;
  });
  session.reset();
  pollfd ended{watch.get(), POLLIN, 0};
  // The sleep lasts 300 seconds and the poll at most 10, so a readable pidfd means the process was
  // ended early.
  EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the shell was killed";
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(unshown_path));

  // A file whose path the model saw stays.
  auto shown = make();
  // A single line of 60000 bytes is long enough for the render to keep the output in a file and
  // name its path.
  shown->add_output(std::string(60000, 'x'));
  auto rendered = render_bash_session(*shown, &host, 0, BashWaitReason::TimeLimit, 20s, false);
  const std::string shown_path = rendered->details->find("full_output_path")->as_string();
  shown.reset();
  EXPECT_TRUE(std::filesystem::exists(shown_path));
}

// Exit code 0 gives a result; other exit codes, signals and stops give an error whose message
// carries the output and the reason. The plain_success flag matters only for exit 0, where it
// leaves out the exit code line and shows "(no output)" when there is nothing else. A blank line
// separates output from status, and it is absent when there is no output.
TEST_F(BashSessionTest, RenderOfEndedSessions) {
  struct Case {
    const char* name;
    CommandOutcome outcome;
    std::string output;
    bool plain_success;
    bool ok;
    std::string text;
  } const cases[] = {
      {"exit 0, no output, not plain", agent::CommandExited{0}, "", false, true, "Command exited with code 0"},
      {"exit 0, no output, plain", agent::CommandExited{0}, "", true, true, "(no output)"},
      {"exit 0 with output, plain", agent::CommandExited{0}, "done\r\n", true, true, "done\n"},
      {"exit 2", agent::CommandExited{2}, "oops\n", true, false, "oops\n\n\nCommand exited with code 2"},
      {"a signal is a failure", agent::CommandSignaled{9}, "", true, false, "Command terminated by signal 9"},
      {"a stop reason", agent::CommandStopped{"Stopped"}, "half", false, false, "half\n\nStopped"},
  };
  for (const auto& c : cases) {
    // The summary uses only the first line of the command, without its carriage return: "$ make".
    auto session = make("make\r\nmore");
    host.sessions[session->id()] = session;
    session->add_output(c.output);
    session->set_outcome(c.outcome);
    auto rendered = render_bash_session(*session, &host, 0, BashWaitReason::Changed, 20s, c.plain_success);
    ASSERT_EQ(rendered.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(result_text(*rendered), c.text) << c.name;
      EXPECT_EQ(json::write_compact(rendered->details.get()),
                R"({"exit_code":0,"full_output_path":null,"summary":"$ make","truncation":null})")
          << c.name;
    } else {
      EXPECT_EQ(rendered.error().message(), c.text) << c.name;
    }
    // Rendering an ended session reports its id to the host, after which the host no longer finds
    // it. An ended session is thus handed over once.
    EXPECT_EQ(host.finished_ids.back(), "0a1b2c3d") << c.name;
    EXPECT_FALSE(host.get("0a1b2c3d")) << c.name;
  }
}

// Three renders in a row on one live session. The first sees an open prompt, the second only
// output since the first, the third nothing new. None of them may report the session as finished.
TEST_F(BashSessionTest, RenderOfRunningSessions) {
  auto session = make();
  session->add_output("Password: ");
  auto waiting = render_bash_session(*session, &host, 0, BashWaitReason::Settled, 20s, true);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(result_text(*waiting),
            "Password: \n\n[Waiting for input: \"Password:\". The command is still running as session 0a1b2c3d: "
            "answer it with bash_input, or check on it with bash_output.]");
  EXPECT_EQ(json::write_compact(waiting->details.get()),
            R"({"full_output_path":null,"prompt":"Password:","session_id":"0a1b2c3d","state":"waiting",)"
            R"("summary":"Waiting for input","truncation":null})");

  // The leading line feed completes the prompt line, so no question is open any more and the same
  // Settled reason now produces the quiet notice.
  session->add_output("\nworking\n");
  auto quiet = render_bash_session(*session, &host, bash_session_read_cursor(*session), BashWaitReason::Settled,
                                   2500ms, true);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(result_text(*quiet),
            "\nworking\n\n\n[No output for 2.5 seconds. The command is still running as session 0a1b2c3d: it may be "
            "working quietly, or waiting for input. A question it prints into a pipe or a file (`| tail`, `> log`) "
            "never shows here. Keep waiting with bash_output, answer it with bash_input, or stop it with bash_input "
            "\"\\u0003\".]");
  EXPECT_EQ(quiet->details->find("summary")->as_string(), "Running");

  auto nothing_new = render_bash_session(*session, &host, bash_session_read_cursor(*session),
                                         BashWaitReason::TimeLimit, 20s, true);
  // The cursor is already at the end, so the notice stands alone, without blank lines in front of
  // it.
  EXPECT_EQ(result_text(*nothing_new),
            "[Still running as session 0a1b2c3d. Wait for more with bash_output, or answer it with bash_input.]");
  EXPECT_TRUE(host.finished_ids.empty());
}

// Rendering with the Cancelled reason is not just a report: it also stops the session, which had
// no outcome until then, and the stop reason becomes the end of the error message.
TEST_F(BashSessionTest, CancelledRenderAbortsTheSession) {
  auto session = make();
  session->add_output("partial");
  auto rendered = render_bash_session(*session, &host, 0, BashWaitReason::Cancelled, 20s, true);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().message(), "partial\n\nCommand aborted");
  EXPECT_EQ(bash_session_outcome(*session), CommandOutcome(agent::CommandStopped{"Command aborted"}));
  EXPECT_TRUE(session->cancel_token().is_cancelled());
}

TEST_F(BashSessionTest, SummaryCutsTheFirstLine) {
  auto session = make(std::string(70, 'c') + "\nsecond");
  session->set_outcome(agent::CommandExited{0});
  // A render without a host must work too. The 70-character first line is cut to 60 with no
  // ellipsis added.
  auto rendered = render_bash_session(*session, nullptr, 0, BashWaitReason::Changed, 20s, true);
  EXPECT_EQ(rendered->details->find("summary")->as_string(), "$ " + std::string(60, 'c'));
}

// One scripted wait. The act function runs once the waiter is asleep, and elapsed is the virtual
// time from the start of the wait until it returns.
struct WaitCase {
  const char* name;
  bool wait_for_first_output;
  std::optional<Clock::Duration> deadline;
  std::function<void(testing::TestLoop&, BashSession&, CancellationToken&)> act;
  BashWaitReason reason;
  Clock::Duration elapsed;
};

// Each case uses a quiet period of 20 s, and a prompt settles after only 2 s. Both are counted
// from the latest output, or from the start of the wait if there was none. For example,
// "compiling" at 1 s settles at 21 s, while "Password: " at 1 s settles at 3 s.
TEST_F(BashSessionTest, WaitReasons) {
  const WaitCase cases[] = {
      {"ends while the waiter sleeps", false, std::nullopt,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         l.advance(3s);
         s.set_outcome(agent::CommandExited{0});
       },
       BashWaitReason::Changed, 3s},
      {"a prompt settles after 2 seconds", false, std::nullopt,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         l.advance(1s);
         s.add_output("Password: ");
       },
       BashWaitReason::Settled, 3s},
      {"quiet after output", false, std::nullopt,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         l.advance(1s);
         s.add_output("compiling\n");
       },
       BashWaitReason::Settled, 21s},
      {"quiet from the start of the wait", false, std::nullopt,
       [](testing::TestLoop&, BashSession&, CancellationToken&) {}, BashWaitReason::Settled, 20s},
      {"the deadline", true, 5s, [](testing::TestLoop&, BashSession&, CancellationToken&) {},
       BashWaitReason::TimeLimit, 5s},
      {"the abort", false, std::nullopt,
       [](testing::TestLoop& l, BashSession&, CancellationToken& abort) {
         l.advance(4s);
         abort.cancel();
       },
       BashWaitReason::Cancelled, 4s},
      {"output that keeps coming holds off the quiet period", false, std::nullopt,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         // Lines come at 0, 5, 10, 15 and 20 s. Each one restarts the quiet period, so it ends at
         // 20 + 20 = 40 s.
         for (int i = 0; i < 5; ++i) {
           s.add_output("line\n");
           l.advance(5s);
         }
       },
       BashWaitReason::Settled, 40s},
      {"a prompt after other output settles 2 seconds after it", true, 100s,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         s.add_output("checking\n");
         l.advance(1s);
         s.add_output("Continue? ");
       },
       BashWaitReason::Settled, 3s},
      {"first output awaited: never settled", true, 100s, [](testing::TestLoop&, BashSession&, CancellationToken&) {},
       BashWaitReason::TimeLimit, 100s},
      {"first output awaited, then quiet", true, 100s,
       [](testing::TestLoop& l, BashSession& s, CancellationToken&) {
         // While the first output is awaited, silence does not settle the wait, so 50 quiet
         // seconds pass. Only then does the 20 s period start, ending at 70 s, before the 100 s
         // deadline.
         l.advance(50s);
         s.add_output("late\n");
       },
       BashWaitReason::Settled, 70s},
  };
  for (const auto& c : cases) {
    auto session = make();
    CancellationToken abort;
    // The clock is shared by all cases and never set back, so every case measures from its own
    // start.
    const Clock::TimePoint start = loop.clock().now();
    std::optional<Clock::TimePoint> deadline;
    if (c.deadline) deadline = start + *c.deadline;
    auto waiting = loop.start(wait_for_bash_session(session, start, 0, 20s, deadline, c.wait_for_first_output, abort));
    // Lets the waiter reach its sleep first. Otherwise the act could move the clock before the
    // wait had set its timers.
    loop.run_until_idle();
    c.act(loop, *session, abort);
    const BashWaitReason reason = loop.run(waiting.join());
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(loop.clock().now() - start, c.elapsed) << c.name;
  }
}

// Numbers are written without trailing zeros and without an exponent, even at 1e21, because the
// text goes into sentences such as "No output for 2.5 seconds".
TEST(SecondsText, ShortestPlainDecimal) {
  struct Case {
    double seconds;
    const char* text;
  } const cases[] = {{30, "30"}, {2.5, "2.5"}, {0.25, "0.25"}, {1, "1"}, {20, "20"}, {1e21, "1000000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(seconds_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace zelto::tools
