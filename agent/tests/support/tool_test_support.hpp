// Helpers for tests of tools that run real processes: reading results,
// a temporary folder standing in for TMPDIR, a host that records what it
// is told, and driving a test loop on real I/O while its clock stands still.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {

// The text of a result's one text part.
std::string result_text(const agent::ToolResult& result);

std::string read_file(const std::string& path);

// Points TMPDIR at a fresh folder while it lives.
class ScopedTmpdir {
 public:
  ScopedTmpdir();
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  const TempFolder& folder() const { return folder_; }
  std::string str() const { return folder_.str(); }

 private:
  TempFolder folder_;
  std::optional<std::string> previous_;
};

// Keeps the sessions it is given, by id, and remembers every call.
class RecordingCommandRunHost final : public tools::CommandRunHost {
 public:
  void register_session(std::string_view call_id, std::shared_ptr<tools::BashSession> session) override;
  std::shared_ptr<tools::BashSession> get(std::string_view session_id) override;
  void finished(std::string_view session_id) override;

  // The one session held, or null.
  std::shared_ptr<tools::BashSession> only() const;

  std::map<std::string, std::shared_ptr<tools::BashSession>, std::less<>> sessions;
  std::vector<std::string> registered_calls, finished_ids;
};

// Collects the texts of a call's progress updates.
struct ToolUpdates {
  agent::OnToolUpdate sink();
  std::size_t count();

  std::mutex mutex;
  std::vector<std::string> texts;
};

// Runs the loop on real I/O, leaving its clock where it is, until `done`
// (failing the test after 20 real seconds).
void pump_until(TestLoop& loop, const std::function<bool()>& done);

// A tool call started on a loop; `output` is set when it ends.
struct RunningCall {
  std::shared_ptr<std::optional<agent::ToolOutput>> output = std::make_shared<std::optional<agent::ToolOutput>>();
  bool finished() const { return output->has_value(); }
};
RunningCall start_call(TestLoop& loop, Task<agent::ToolOutput> task);

// Starts the call and pumps the loop until it ends.
agent::ToolOutput finish_call(TestLoop& loop, RunningCall& call);

}  // namespace zelto::testing
