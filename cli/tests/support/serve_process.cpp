/*
 * Starts the built program as a child and drives it over its local API. The constructor spawns it
 * with its standard output on a pipe; ready_port reads the readiness line there and stores the
 * port that call uses, so a test runs ready_port first. The bot and chat helpers send JSON objects
 * through call, which reports a failed request to the test and returns a default value.
 */
#include "cli/tests/support/serve_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_paths.hpp"
#include "cli/src/request_client/request_running_serve.hpp"

extern char** environ;

namespace zelto::testing {

// `done` runs before the clock is looked at, so it is tried at least once even with a zero limit,
// and once more after the final sleep.
bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ServeProcess::ServeProcess(const std::filesystem::path& home) {
  // Nothing fetches the service's documents and no relay is named: no test
  // reaches the network. A store call on a runtime worker stops serve (the
  // test binary's main sets the check).
  std::vector<std::string> environment{"NO_COLOR=1", "ZELTO_MODELS_FETCH=0", "ZELTO_MARKETPLACE_FETCH=0",
                                       "ZELTO_RELAY_URL=", "ZELTO_DEFAULT_RELAY_URL="};
  // The loop below drops every inherited ZELTO_ variable, so this one has to be passed on by hand.
  if (const char* check = std::getenv("ZELTO_STORE_WORKER_CHECK")) {
    environment.push_back(std::string("ZELTO_STORE_WORKER_CHECK=") + check);
  }
  for (char** at = environ; *at != nullptr; ++at) {
    if (!std::string_view(*at).starts_with("ZELTO_")) environment.emplace_back(*at);
  }
  // envp points into the strings of `environment`, so it is filled only once that vector has
  // stopped growing; a later push_back could move them.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = test_program("zelto");
  std::string serve = "serve", home_flag = "--home", home_text = home.string(), port = "--port", zero = "0",
              ready = "--ready-stdout";
  char* argv[] = {program.data(), serve.data(), home_flag.data(), home_text.data(), port.data(), zero.data(),
                  ready.data(), nullptr};
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  output_ = process::UniqueFd(out[0]);
  // Closed in this process when the constructor returns. With a write end still open here, a child
  // that died early would not give ready_port an end of file, and it would wait out its timeout.
  process::UniqueFd write_end(out[1]);
  const std::string log = home.string() + ".log";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&actions);
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

std::uint16_t ServeProcess::ready_port() {
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    pollfd readable{output_.get(), POLLIN, 0};
    // One byte at a time, so nothing after the newline is taken from the pipe. The 30 s apply to
    // each byte; once the child has closed its end, read returns 0 and the wait ends at once.
    if (::poll(&readable, 1, 30000) != 1 || ::read(output_.get(), &c, 1) != 1) return 0;
    line += c;
  }
  auto ready = json::parse(line);
  if (!ready || ready->find("port") == nullptr) return 0;
  port_ = static_cast<std::uint16_t>(ready->find("port")->as_f64().value_or(0));
  return port_;
}

json::Value ServeProcess::call(std::string method, json::Value params) {
  Runtime runtime;
  auto outcome = runtime.block_on(request_client::request_running_serve(port_, method, std::move(params)));
  if (auto* served = std::get_if<request_client::ServedResult>(&outcome)) return std::move(served->value);
  if (auto* refused = std::get_if<request_client::ServeErrorReply>(&outcome)) {
    ADD_FAILURE() << method << ": " << refused->message;
  } else {
    ADD_FAILURE() << method << ": no answer";
  }
  return json::Value();
}

void ServeProcess::signal(int number) { ::kill(pid_, number); }

int ServeProcess::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Marks the child as reaped, so the destructor does not signal a process number the system may
  // have given to another process.
  pid_ = -1;
  return status;
}

// The steps feed each other: the device_id of the new identity becomes the bot's runner_id, and
// the kind returned for the connected provider becomes the bot's provider.
std::string make_bot_on_fake_model(ServeProcess& serve, const std::string& model_url) {
  json::Object identity;
  identity.set("device_name", json::Value("Ann"));
  const json::Value created = serve.call("identity.create", json::Value(std::move(identity)));
  if (created.find("device_id") == nullptr || !created.find("device_id")->is_string()) return "";

  json::Object provider;
  provider.set("name", json::Value("Fake"));
  provider.set("api", json::Value("messages"));
  provider.set("base_url", json::Value(model_url));
  provider.set("api_key", json::Value("sk-test"));
  provider.set("models", json::Value(json::Array{json::Value("fake-1")}));
  const json::Value connected = serve.call("providers.connect_custom", json::Value(std::move(provider)));
  if (connected.find("kind") == nullptr) return "";

  json::Object bot;
  bot.set("name", json::Value("Ada"));
  bot.set("runner_id", *created.find("device_id"));
  bot.set("provider", *connected.find("kind"));
  bot.set("model", json::Value("fake-1"));
  const json::Value made = serve.call("bots.create", json::Value(std::move(bot)));
  if (made.find("chat_id") == nullptr || !made.find("chat_id")->is_string()) return "";
  return made.find("chat_id")->as_string();
}

std::string sse_event(std::string_view type, const json::Value& data) {
  return "event: " + std::string(type) + "\ndata: " + json::write_compact(data) + "\n\n";
}

json::Value chat_messages(ServeProcess& serve, const std::string& chat_id) {
  json::Object params;
  params.set("chat_id", json::Value(chat_id));
  const json::Value page = serve.call("chats.messages", json::Value(std::move(params)));
  const json::Value* messages = page.find("messages");
  // An answer without a messages array becomes an empty array, so callers can iterate without a
  // check.
  return messages != nullptr && messages->is_array() ? *messages : json::Value(json::Array{});
}

void send_to_chat(ServeProcess& serve, const std::string& chat_id, const std::string& text) {
  json::Object message;
  message.set("chat_id", json::Value(chat_id));
  message.set("text", json::Value(text));
  serve.call("chats.send", json::Value(std::move(message)));
}

}  // namespace zelto::testing
