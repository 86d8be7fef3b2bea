// The `models.ask` global of scripts: one question to a small, fast model.
// The texts are what the model reads in the script declarations; the call
// itself is the Runner's small-model run.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "agent/src/codemode/host.hpp"

namespace zelto::turn {

inline constexpr std::string_view kModelsAskName = "models.ask";
inline constexpr std::string_view kModelsAskDescription =
    "Ask a small, fast model one question and get its answer as text, to rate, sort, or summarize many items one by "
    "one without reading them yourself. It sees only the prompt, not this chat. At most 4 answer at once and 200 per "
    "turn; each costs a little, which counts in the chat's spending.";
inline constexpr std::string_view kModelsAskSignature =
    "(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>";

// Runs one question: the script's arguments, in order; the answer text, or
// the error text the script's promise rejects with.
using ModelsAskRun = std::function<Task<Result<json::Value>>(json::Array arguments, CancellationToken cancel)>;

class ModelsAskGlobal final : public codemode::HostFunction {
 public:
  explicit ModelsAskGlobal(ModelsAskRun run) : run_(std::move(run)) {}
  std::string_view name() const override { return kModelsAskName; }
  std::string_view description() const override { return kModelsAskDescription; }
  std::string_view signature() const override { return kModelsAskSignature; }
  Task<Result<json::Value>> call(json::Array arguments, CancellationToken cancel) const override {
    return run_(std::move(arguments), std::move(cancel));
  }

 private:
  ModelsAskRun run_;
};

}  // namespace zelto::turn
