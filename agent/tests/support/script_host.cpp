/*
 * Plays the host's side of a script thread: it spawns a job, reads messages until the thread has
 * no more, replies to calls in between and can turn each message into a line for comparison. The
 * remaining helpers bound a wait that might hang and watch for script threads that outlive their
 * test. Those look at the whole process, so threads of any other running script count as well.
 */
#include "agent/tests/support/script_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/src/json/parse.hpp"

namespace zelto::testing {

std::vector<codemode::HostReply> echo_arguments(const codemode::Call& call) {
  return {codemode::HostReply{call.id, true, call.args}};
}

codemode::ScriptJob script_job(std::string source) {
  codemode::ScriptJob job;
  job.source = std::move(source);
  return job;
}

std::string message_line(const codemode::VmMessage& message) {
  struct Visitor {
    std::string operator()(const codemode::Call& call) const {
      std::string line = (call.global ? "global " : "call ") + std::to_string(call.id) + " " + call.name;
      // Arguments are optional, and without them the line ends at the name, with no trailing
      // space.
      if (call.args) line += " " + *call.args;
      return line;
    }
    std::string operator()(const codemode::Text& text) const { return "text " + text.text; }
    std::string operator()(const codemode::Image& image) const { return "image " + image.data; }
    std::string operator()(const codemode::Done& done) const {
      return "done " + done.writes + (done.value ? " " + *done.value : "");
    }
    std::string operator()(const codemode::Failed& failed) const {
      auto error = json::parse(failed.error);
      // An error that isn't a JSON object is shown whole, so the comparison fails with the raw
      // text in view.
      if (!error.ok() || !error->is_object()) return "failed (not a JSON object) " + failed.error;
      // A missing member and one that isn't a string both count as empty, so {"message":"boom"}
      // gives "failed boom" with no colon.
      auto member = [&](std::string_view name) -> std::string {
        const json::Value* value = error->find(name);
        return value && value->is_string() ? value->as_string() : "";
      };
      std::string name = member("name");
      return "failed " + (name.empty() ? "" : name + ": ") + member("message");
    }
    std::string operator()(const codemode::VmError& error) const { return "vmerror " + error.message; }
  };
  return std::visit(Visitor{}, message);
}

std::vector<codemode::VmMessage> run_to_end(codemode::ScriptThread& thread, const CallAnswer& answer) {
  std::vector<codemode::VmMessage> messages;
  while (auto message = thread.next_message_blocking()) {
    if (const auto* call = std::get_if<codemode::Call>(&*message)) {
      // Replies go out before the next blocking read, since a script waiting for its answer might
      // send nothing more. The message is moved into the list afterwards, because call points into
      // it.
      for (auto& reply : answer(*call)) thread.reply(std::move(reply));
    }
    messages.push_back(std::move(*message));
  }
  return messages;
}

std::vector<codemode::VmMessage> run_script(codemode::ScriptJob job, const CallAnswer& answer) {
  auto thread = codemode::spawn_script_thread(std::move(job));
  if (!thread.ok()) {
    // Records the failure and returns an empty list, so the test goes on to its own checks.
    ADD_FAILURE() << thread.error().message();
    return {};
  }
  return run_to_end(*thread, answer);
}

std::vector<std::string> run_script_lines(codemode::ScriptJob job, const CallAnswer& answer) {
  std::vector<std::string> lines;
  for (const auto& message : run_script(std::move(job), answer)) lines.push_back(message_line(message));
  return lines;
}

bool finishes_within(std::chrono::milliseconds guard, std::function<void()> wait) {
  // Shared with the thread, because after a timeout this function returns while the thread still
  // has to set the promise. Whatever wait refers to must live as long too.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, wait = std::move(wait)] {
    wait();
    done->set_value();
  }).detach();
  return finished.wait_for(guard) == std::future_status::ready;
}

int script_threads_running() {
  int count = 0;
  // Linux lists one directory per thread here, and its comm file holds the thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // If a thread ends between the listing and this read, the name stays empty and isn't counted.
    std::getline(comm, name);
    if (name == codemode::kScriptThreadName) ++count;
  }
  return count;
}

bool script_threads_end_within(std::chrono::milliseconds guard) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (script_threads_running() != 0) {
    // Checked after the count, so even a guard of zero gets one look at the threads.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zelto::testing
