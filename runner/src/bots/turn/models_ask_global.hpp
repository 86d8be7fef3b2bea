// The `models.ask` global of scripts: one question to a small, fast model,
// declared to scripts with the texts of the Runner's small-model run.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "agent/src/codemode/host.hpp"
#include "runner/src/state/jobs/script_models.hpp"

namespace zelto::turn {

// Runs one question: the script's arguments, in order; the answer text, or
// the error text the script's promise rejects with.
using ModelsAskRun = std::function<Task<Result<json::Value>>(json::Array arguments, CancellationToken cancel)>;

class ModelsAskGlobal final : public codemode::HostFunction {
 public:
  explicit ModelsAskGlobal(ModelsAskRun run) : run_(std::move(run)) {}
  std::string_view name() const override { return jobs::models_ask_name; }
  std::string_view description() const override { return jobs::models_ask_description; }
  std::string_view signature() const override { return jobs::models_ask_signature; }
  Task<Result<json::Value>> call(json::Array arguments, CancellationToken cancel) const override {
    return run_(std::move(arguments), std::move(cancel));
  }

 private:
  ModelsAskRun run_;
};

}  // namespace zelto::turn
