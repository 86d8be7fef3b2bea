// A bot memory binding for the request tests: a read answers {"read":
// bot id}, an edit {"hash":"h2"}; every call is recorded, and a read of the
// bot "slow" waits (on the blocking pool) until the test opens the gate.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "runner/src/api/bot_api/bot_memory_files.hpp"

namespace zelto::testing {

class ScriptedMemory final : public bot_api::BotMemoryFiles {
 public:
  Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) override;
  Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                        std::optional<std::string> expected_hash) override;
  // "read {bot}" and "edit {bot} {text} {hash or (none)}", in order.
  std::vector<std::string> calls() const;
  void open_gate() { gate_.set_value(); }

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::promise<void> gate_;
};

}  // namespace zelto::testing
