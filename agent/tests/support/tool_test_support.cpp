/*
 * Supports tests that start real processes from tool calls. start_call puts a task on the loop and
 * hands back a shared slot for its output; finish_call pumps the loop until that slot is filled or
 * 20 real seconds have passed. Alongside, progress texts, sessions and their calls are recorded
 * for later checks, and TMPDIR can be redirected for a scope.
 */
#include "agent/tests/support/tool_test_support.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "agent/src/tools/bash_session.hpp"

namespace zelto::testing {

std::string result_text(const agent::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  // EXPECT_EQ records a failure but goes on, so this return keeps front() from being called on an
  // empty list.
  if (result.content.empty()) return {};
  return std::string(std::get<agent::TextPart>(result.content.front()).text.view());
}

agent::OnToolUpdate ToolUpdates::sink() {
  // The sink holds a bare pointer to this object, which must outlive every copy of the sink.
  return std::make_shared<const agent::ToolUpdateSink>([this](agent::ToolResult update) {
    std::lock_guard lock(mutex);
    texts.push_back(result_text(update));
  });
}

std::size_t ToolUpdates::count() {
  std::lock_guard lock(mutex);
  return texts.size();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ScopedTmpdir::ScopedTmpdir() {
  // An unset variable leaves previous_ empty while a set but empty one is stored as "", so the
  // destructor can restore either state.
  if (const char* old = std::getenv("TMPDIR")) previous_ = old;
  ::setenv("TMPDIR", folder_.str().c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir() {
  if (previous_) {
    ::setenv("TMPDIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

void RecordingCommandRunHost::register_session(std::string_view call_id, std::shared_ptr<tools::BashSession> session) {
  registered_calls.emplace_back(call_id);
  // std::move is only a cast here; the pointer is emptied by the assignment, after id() has been
  // read for the key.
  sessions[session->id()] = std::move(session);
}

std::shared_ptr<tools::BashSession> RecordingCommandRunHost::get(std::string_view session_id) {
  auto it = sessions.find(session_id);
  return it == sessions.end() ? nullptr : it->second;
}

void RecordingCommandRunHost::finished(std::string_view session_id) {
  // The id is copied before the erase, because the view may point into the session that the erase
  // releases. Unknown ids are recorded too.
  finished_ids.emplace_back(session_id);
  if (auto it = sessions.find(session_id); it != sessions.end()) sessions.erase(it);
}

std::shared_ptr<tools::BashSession> RecordingCommandRunHost::only() const {
  return sessions.size() == 1 ? sessions.begin()->second : nullptr;
}

void pump_until(TestLoop& loop, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the awaited event never came";
      return;
    }
    loop.run_until_idle();
    if (done()) return;
    // An Asio context that has run out of work stays stopped until restart, and run_one_for would
    // then return at once instead of waiting for I/O.
    loop.context().restart();
    loop.context().run_one_for(std::chrono::milliseconds(20));
  }
}

RunningCall start_call(TestLoop& loop, Task<agent::ToolOutput> task) {
  RunningCall call;
  // The lambda captures nothing, since its closure is gone once this statement ends while the
  // coroutine may still be suspended; parameters live on in the coroutine frame.
  loop.start([](std::shared_ptr<std::optional<agent::ToolOutput>> output, Task<agent::ToolOutput> task) -> Task<void> {
    output->emplace(co_await std::move(task));
  }(call.output, std::move(task)));
  return call;
}

agent::ToolOutput finish_call(TestLoop& loop, RunningCall& call) {
  pump_until(loop, [&] { return call.finished(); });
  if (!call.finished()) return fail("the call never ended");
  // The output is moved out but the optional stays set, so finish_call gives a usable output once
  // per call.
  return std::move(**call.output);
}

}  // namespace zelto::testing
