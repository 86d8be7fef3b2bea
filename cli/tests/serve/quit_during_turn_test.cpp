// Quitting while a bot's reply streams, through the real program: `zelto
// serve` on a fresh data folder, a model on 127.0.0.1 that writes a few
// words of its reply and then nothing more, and a client listening to
// serve's events. A quit on a signal closes the client with "going away",
// keeps the reply so far as failed with the quit's text, and after a
// restart the chat shows that and goes on.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "cli/tests/support/serve_process.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/chat/text_body.hpp"

namespace zelto::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;
using testing::FakeReply;
using testing::RecordedRequest;
using testing::ServeProcess;
using testing::holds_within;
using testing::sse_event;

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

constexpr std::string_view story_request = "Tell me a long story.";
// A reply is shown paragraph by paragraph while it streams.
constexpr std::string_view story_shown = "Once upon a time.";
constexpr std::string_view story_so_far = "Once upon a time.\n\nThere was";

json::Value story_json(std::string_view text) { return json::parse(text).value(); }

std::string story_text_delta(std::string_view text) {
  json::Object delta{{"type", json::Value("text_delta")}, {"text", json::Value(std::string(text))}};
  json::Object event{{"type", json::Value("content_block_delta")}, {"index", json::Value(0)},
                     {"delta", json::Value(std::move(delta))}};
  return sse_event("content_block_delta", json::Value(std::move(event)));
}

// An Anthropic Messages stream of one text: the story's first words, more
// after a pause, and then nothing until the client goes away; or, ended,
// "The end."
FakeReply text_reply(bool story) {
  FakeReply reply = FakeReply::event_stream({});
  const auto piece = [&](std::string bytes, std::chrono::milliseconds delay = 0ms) {
    reply.body.push_back(FakeReply::Piece{std::move(bytes), delay});
  };
  piece(sse_event("message_start", story_json(R"({"type":"message_start","message":{"usage":{"input_tokens":9}}})")));
  piece(sse_event("content_block_start",
                  story_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")));
  if (story) {
    piece(story_text_delta("Once upon a time.\n\n"));
    piece(story_text_delta("There was"), 200ms);
    reply.ending = FakeReply::Ending::stall;
    return reply;
  }
  piece(story_text_delta("The end."));
  piece(sse_event("content_block_stop", story_json(R"({"type":"content_block_stop","index":0})")));
  piece(sse_event("message_delta",
                  story_json(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})")));
  piece(sse_event("message_stop", story_json(R"({"type":"message_stop"})")));
  return reply;
}

std::size_t body_bytes(const FakeReply& reply) {
  std::size_t bytes = 0;
  for (const FakeReply::Piece& piece : reply.body) bytes += piece.bytes.size();
  return bytes;
}

// The story is the first turn's reply; anything else is answered at once.
FakeReply story_model_reply(const RecordedRequest& request) {
  if (request.method != "POST") return FakeReply::with_body(404, "");
  return text_reply(request.body.find("\"tools\"") != std::string::npos &&
                    request.body.find(story_request) != std::string::npos &&
                    request.body.find("Go on.") == std::string::npos);
}

// A local client that listens to serve's events from its connect until
// the close, on a thread of its own.
class EventListener {
 public:
  explicit EventListener(std::uint16_t port) {
    beast::get_lowest_layer(socket_).connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    socket_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    reader_ = std::thread([this] { read_until_the_end(); });
  }
  ~EventListener() {
    // Ends a read still waiting.
    ::shutdown(beast::get_lowest_layer(socket_).native_handle(), SHUT_RDWR);
    reader_.join();
  }

  // The close frame's code and reason, once the stream ended within
  // `limit`; nullopt when it did not end, or ended without a close frame.
  std::optional<websocket::close_reason> close_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!ended_changed_.wait_for(lock, limit, [&] { return ended_; })) return std::nullopt;
    return close_;
  }

 private:
  void read_until_the_end() {
    beast::error_code error;
    for (;;) {
      beast::flat_buffer buffer;
      socket_.read(buffer, error);
      if (error) break;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (error == websocket::error::closed) close_ = socket_.reason();
    ended_changed_.notify_all();
  }

  boost::asio::io_context context_;
  websocket::stream<tcp::socket> socket_{context_};
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::optional<websocket::close_reason> close_;
  std::thread reader_;
};

std::vector<chat::Message> read_messages(const json::Value& values) {
  std::vector<chat::Message> messages;
  for (const json::Value& value : values.as_array()) {
    if (auto message = chat::read_message_value(value)) messages.push_back(std::move(*message));
  }
  return messages;
}

std::string text_of(const chat::Message& message) {
  const auto* text = std::get_if<chat::TextBody>(&message.body);
  return text != nullptr ? text->text : "";
}

bool is_bot(const chat::Message& message) { return std::holds_alternative<chat::BotAuthor>(message.author); }

class QuitDuringTurn : public ::testing::Test {
 protected:
  std::string log_text() const {
    std::ifstream in(home_.string() + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The bot's replies in the chat as the running serve lists them.
  std::vector<chat::Message> replies() {
    std::vector<chat::Message> found = read_messages(testing::chat_messages(*serve_, chat_id_));
    std::erase_if(found, [](const chat::Message& message) { return !is_bot(message); });
    return found;
  }

  void start_over() {
    serve_.reset();
    std::filesystem::remove_all(home_);
    std::filesystem::remove(home_.string() + ".log");
  }

  void TearDown() override {
    serve_.reset();
    std::filesystem::remove(home_.string() + ".log");
  }

  testing::TempFolder folder_;
  const std::filesystem::path home_ = folder_.path() / "home";
  FakeProviderServer model_{FakeProviderServer::Handler(story_model_reply)};
  std::string chat_id_;
  std::optional<ServeProcess> serve_;
};

TEST_F(QuitDuringTurn, TheReplySoFarIsKeptStoppedAndTheClientIsClosed) {
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(name);
    serve_.emplace(home_);
    const std::uint16_t port = serve_->ready_port();
    ASSERT_NE(port, 0) << "serve did not get ready";
    chat_id_ = testing::make_bot_on_fake_model(*serve_, model_.url());
    ASSERT_FALSE(chat_id_.empty()) << log_text();
    EventListener listener(port);
    const std::size_t written_before = model_.body_bytes_written();
    testing::send_to_chat(*serve_, chat_id_, std::string(story_request));
    ASSERT_TRUE(holds_within(30s, [&] {
      const std::vector<chat::Message> found = replies();
      return found.size() == 1 && std::holds_alternative<chat::StreamingState>(found[0].state) &&
             text_of(found[0]) == story_shown;
    })) << "the reply did not stream; the chat: " << json::write_compact(testing::chat_messages(*serve_, chat_id_))
        << "\nrequests: " << model_.request_count() << "\nserve's log:\n"
        << log_text();

    // The rest of the story so far is out too, and serve has had a moment
    // to read it, though it shows it only at the paragraph's end.
    ASSERT_TRUE(holds_within(10s, [&] { return model_.body_bytes_written() >= written_before + body_bytes(text_reply(true)); }));
    std::this_thread::sleep_for(300ms);
    serve_->signal(signal);
    const std::optional<websocket::close_reason> close = listener.close_within(5s);
    ASSERT_TRUE(close) << "no close frame\n" << log_text();
    EXPECT_EQ(close->code, websocket::close_code::going_away);
    EXPECT_EQ(std::string(close->reason.c_str()), "Zelto is quitting");
    const int status = serve_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log_text();

    // The next serve lists what the quit stored: the words so far, failed
    // with the quit's text (a reply found streaming at start would carry
    // another), and the chat goes on.
    serve_.emplace(home_);
    ASSERT_NE(serve_->ready_port(), 0);
    std::vector<chat::Message> after = replies();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(text_of(after.back()), story_so_far);
    const auto* failed = std::get_if<chat::FailedState>(&after[0].state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "Stopped when Zelto quit");

    testing::send_to_chat(*serve_, chat_id_, "Go on.");
    EXPECT_TRUE(holds_within(30s, [&] {
      after = replies();
      return after.size() == 2 && std::holds_alternative<chat::CompleteState>(after[1].state);
    })) << log_text();
    if (after.size() == 2) {
      EXPECT_EQ(text_of(after[1]), "The end.");
    }
    start_over();
  }
}

}  // namespace
}  // namespace zelto::cli
