// The real `zelto serve` as a child process on a data folder of a test's
// own, with nothing that reaches past 127.0.0.1, and the steps that give it
// a bot whose model is a stand-in server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::testing {

// Checks `done` every 20 ms until it holds or `limit` has passed.
bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& done);

// `zelto serve --ready-stdout --port 0` on a data folder, in an environment
// without ZELTO_ variables but those that keep updates and the relay off.
// Its standard error goes to "{home}.log".
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& home);
  // Kills what is still running.
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // The port of the readiness line; 0 when none came within 30 s.
  std::uint16_t ready_port();
  std::uint16_t port() const { return port_; }

  // The result of a local API request; a failure fails the test.
  json::Value call(std::string method, json::Value params);

  void signal(int number);
  // The wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  process::UniqueFd output_;
};

// Gives the Device its identity, connects a custom Messages provider at
// `model_url` with the model "fake-1" and makes the bot "Ada" on this
// Device; the bot's chat id, empty after a failure.
std::string make_bot_on_fake_model(ServeProcess& serve, const std::string& model_url);

// One server-sent event of a stand-in model's stream.
std::string sse_event(std::string_view type, const json::Value& data);

// The chat's messages as serve lists them.
json::Value chat_messages(ServeProcess& serve, const std::string& chat_id);

// Sends `text` to the chat.
void send_to_chat(ServeProcess& serve, const std::string& chat_id, const std::string& text);

}  // namespace zelto::testing
