// A bot's command started through the real program, as a new user would:
// `zelto serve` on a fresh data folder, a custom provider on 127.0.0.1 whose
// model asks for one bash call, and a message to the bot. Whatever the
// command starts, however it detaches, is gone 2 s after serve is killed
// with SIGKILL, ends on SIGTERM, or the card is stopped. The processes are
// found by a marker in their command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/write.hpp"
#include "base/src/process/unique_fd.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "cli/tests/support/serve_process.hpp"
#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/src/state/sqlite/connection.hpp"

namespace zelto::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;
using testing::FakeReply;
using testing::RecordedRequest;
using testing::ServeProcess;
using testing::holds_within;

// A number no other process's command line holds.
std::string new_marker() {
  std::random_device device;
  return std::to_string(100000 + device() % 900000);
}

// The detaching ways of a bot's command, then a foreground sleep that keeps
// its card running. Every process holds `seconds` in its command line.
std::string detaching_command(const std::string& seconds) {
  return "nohup sleep " + seconds + " >/dev/null 2>&1 & (trap '' HUP; sleep " + seconds + ") & setsid sleep " +
         seconds + " & sleep " + seconds;
}

// A double fork into a session of its own whose middle process exits at
// once, then the foreground sleep.
std::string daemon_command(const std::string& seconds) {
  return "setsid sh -c 'sleep " + seconds + " >/dev/null 2>&1 & exit'; sleep " + seconds;
}

// The pids of the processes whose command line holds `marker`.
std::vector<pid_t> marked_processes(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: its command line then reads as empty.
    const process::UniqueFd fd(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    if (line.find(marker) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// An Anthropic Messages stream: one bash call with `command`, or a closing
// text once a tool result came back; Auto-review's request of the command
// (it lists no tools) is answered "allow".
FakeReply model_reply(const RecordedRequest& request, const std::string& command) {
  if (request.method != "POST") return FakeReply::with_body(404, "");
  std::vector<std::string> events;
  events.push_back(testing::sse_event("message_start", parsed(R"({"type":"message_start","message":{"usage":{"input_tokens":9}}})")));
  const bool review = request.body.find("\"tools\"") == std::string::npos;
  if (review || request.body.find("tool_result") != std::string::npos) {
    json::Object text_delta{{"type", "text_delta"},
                            {"text", review ? R"({"verdict":"allow","reason":"It only sleeps."})" : "It runs."}};
    json::Object delta_event{{"type", "content_block_delta"}, {"index", 0}, {"delta", std::move(text_delta)}};
    events.push_back(testing::sse_event("content_block_start", parsed(R"({"type":"content_block_start","index":0,)"
                                                       R"("content_block":{"type":"text","text":""}})")));
    events.push_back(testing::sse_event("content_block_delta", json::Value(std::move(delta_event))));
    events.push_back(testing::sse_event("content_block_stop", parsed(R"({"type":"content_block_stop","index":0})")));
    events.push_back(testing::sse_event("message_delta", parsed(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},)"
                                                 R"("usage":{"output_tokens":2}})")));
  } else {
    json::Object input;
    input.set("command", json::Value(command));
    input.set("description", json::Value("Sleep"));
    json::Object delta;
    delta.set("type", json::Value("input_json_delta"));
    delta.set("partial_json", json::Value(json::write_compact(json::Value(std::move(input)))));
    json::Object event;
    event.set("type", json::Value("content_block_delta"));
    event.set("index", json::Value(0));
    event.set("delta", json::Value(std::move(delta)));
    events.push_back(testing::sse_event("content_block_start",
                         parsed(R"({"type":"content_block_start","index":0,)"
                                R"("content_block":{"type":"tool_use","id":"toolu_1","name":"bash","input":{}}})")));
    events.push_back(testing::sse_event("content_block_delta", json::Value(std::move(event))));
    events.push_back(testing::sse_event("content_block_stop", parsed(R"({"type":"content_block_stop","index":0})")));
    events.push_back(testing::sse_event("message_delta", parsed(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},)"
                                                 R"("usage":{"output_tokens":5}})")));
  }
  events.push_back(testing::sse_event("message_stop", parsed(R"({"type":"message_stop"})")));
  return FakeReply::event_stream(std::move(events));
}

class CommandLifetime : public ::testing::Test {
 protected:
  // Starts serve, gives the Device its identity, connects the fake model's
  // provider, makes a bot and sends it a message whose turn runs `command`;
  // returns once `at_least` processes of it run.
  void run_command(const std::string& command, std::size_t at_least) {
    model_command_ = command;
    serve_.emplace(home_);
    ASSERT_NE(serve_->ready_port(), 0) << "serve did not get ready";
    chat_id_ = testing::make_bot_on_fake_model(*serve_, model_.url());
    ASSERT_FALSE(chat_id_.empty()) << log_text();
    testing::send_to_chat(*serve_, chat_id_, "Start the sleepers.");
    ASSERT_TRUE(holds_within(60s, [&] { return marked_processes(marker_).size() >= at_least; }))
        << "the command did not start; serve's log:\n"
        << log_text();
  }

  // The command card of the chat, once its run has a session.
  std::optional<chat::Message> running_card() {
    std::optional<chat::Message> card;
    holds_within(20s, [&] {
      const json::Value messages = testing::chat_messages(*serve_, chat_id_);
      for (const json::Value& value : messages.as_array()) {
        auto message = chat::read_message_value(value);
        if (!message) continue;
        const auto* tool = std::get_if<chat::ToolBody>(&message->body);
        if (tool != nullptr && tool->run && tool->run->session_id) card = std::move(*message);
      }
      return card.has_value();
    });
    return card;
  }

  // The card as stored, read by a one-shot App once serve has ended.
  std::optional<chat::Message> stored_card(const std::string& id) {
    auto app = serve::open_bound_app(data_folder::HomeAndPort{home_, 0});
    if (!app) {
      ADD_FAILURE() << app.error().message();
      return std::nullopt;
    }
    return roster::read_transcript_message(**app, chat_id_, id);
  }

  bool leaves_nothing_within(std::chrono::milliseconds limit) {
    return holds_within(limit, [&] { return marked_processes(marker_).empty(); });
  }

  std::string log_text() const {
    std::ifstream in(home_.string() + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A fresh data folder for the next case.
  void start_over() {
    serve_.reset();
    std::filesystem::remove_all(home_);
    std::filesystem::remove(home_.string() + ".log");
  }

  void TearDown() override {
    serve_.reset();
    for (pid_t pid : marked_processes(marker_)) ::kill(pid, SIGKILL);  // a failed test leaves nothing behind
    std::filesystem::remove(home_.string() + ".log");
  }

  testing::TempFolder folder_;
  const std::filesystem::path home_ = folder_.path() / "home";
  const std::string marker_ = new_marker();
  const std::string seconds_ = "600." + marker_;
  std::string model_command_;
  FakeProviderServer model_{[this](const RecordedRequest& request) { return model_reply(request, model_command_); }};
  std::string chat_id_;
  std::optional<ServeProcess> serve_;
};

TEST_F(CommandLifetime, KilledServeLeavesNothingAndTheNextClosesTheCard) {
  run_command(detaching_command(seconds_), 4);
  const std::optional<chat::Message> card = running_card();
  ASSERT_TRUE(card);
  serve_->signal(SIGKILL);
  const int status = serve_->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(leaves_nothing_within(2s));

  // The card was left open; the next serve closes it.
  serve_.emplace(home_);
  ASSERT_NE(serve_->ready_port(), 0);
  std::optional<chat::CommandRun> run;
  EXPECT_TRUE(holds_within(20s, [&] {
    const json::Value messages = testing::chat_messages(*serve_, chat_id_);
    for (const json::Value& value : messages.as_array()) {
      auto message = chat::read_message_value(value);
      const auto* tool = message ? std::get_if<chat::ToolBody>(&message->body) : nullptr;
      if (message && message->id == card->id && tool != nullptr && tool->run && tool->run->state == "stopped") {
        run = *tool->run;
      }
    }
    return run.has_value();
  }));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->outcome, "Stopped when Zelto quit");
}

TEST_F(CommandLifetime, ASignalledServeStopsItsCardsAndLeavesNothing) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(name);
    run_command(detaching_command(seconds_), 4);
    const std::optional<chat::Message> card = running_card();
    ASSERT_TRUE(card);
    serve_->signal(signal);
    const int status = serve_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log_text();
    EXPECT_TRUE(leaves_nothing_within(2s));
    EXPECT_NE(log_text().find("stopping on a signal signal=" + name), std::string::npos) << log_text();

    // Serve wrote the stop itself before it went.
    const std::optional<chat::Message> stored = stored_card(card->id);
    ASSERT_TRUE(stored);
    const auto* tool = std::get_if<chat::ToolBody>(&stored->body);
    ASSERT_TRUE(tool != nullptr && tool->run);
    EXPECT_EQ(tool->run->state, "stopped");
    EXPECT_EQ(tool->run->outcome, "Stopped when Zelto quit");
    EXPECT_FALSE(tool->is_running);
    start_over();
  }
}

TEST_F(CommandLifetime, StoppingTheCardLeavesNothing) {
  struct Case {
    const char* name;
    std::string command;
    std::size_t processes;
  };
  const Case cases[] = {
      {"every way of detaching", detaching_command(seconds_), 4},
      {"a double fork into its own session", daemon_command(seconds_), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_command(c.command, c.processes);
    const std::optional<chat::Message> card = running_card();
    ASSERT_TRUE(card);
    json::Object params;
    params.set("chat_id", json::Value(chat_id_));
    params.set("message_id", json::Value(card->id));
    const json::Value stopped = serve_->call("bash.stop", json::Value(std::move(params)));
    EXPECT_EQ(json::write_compact(stopped), R"({"stopped":true})");
    EXPECT_TRUE(leaves_nothing_within(2s));
    start_over();
  }
}

TEST_F(CommandLifetime, ASecondSignalEndsServeAtOnce) {
  run_command(detaching_command(seconds_), 4);
  ASSERT_TRUE(running_card());
  // Another writer holds the database, so serve's last card write waits on
  // it and the quit is still under way when the second signal comes.
  auto writer = sqlite::Connection::open(data_folder::database_path(home_));
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->execute("BEGIN EXCLUSIVE")) << log_text();
  serve_->signal(SIGTERM);
  ASSERT_TRUE(holds_within(10s, [&] { return log_text().find("stopping on a signal") != std::string::npos; }));
  const auto second = std::chrono::steady_clock::now();
  serve_->signal(SIGTERM);
  const int status = serve_->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - second, 2s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << log_text();
  EXPECT_TRUE(writer->execute("ROLLBACK"));
  // However serve ended, its commands end with it.
  EXPECT_TRUE(leaves_nothing_within(2s));
}

}  // namespace
}  // namespace zelto::cli
