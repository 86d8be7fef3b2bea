// models.ask for scripts: one question to a small model, its answer as
// text, its cost in the chat's usage. At most 4 answer at once and 200 per
// turn (per ScriptModels).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "models/src/thinking_level.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {


// The script global, as the model reads it.
inline constexpr std::string_view models_ask_name = "models.ask";
inline constexpr std::string_view models_ask_signature =
    "(prompt: string, options?: { system?: string; maxTokens?: number }): Promise<string>";
inline constexpr std::string_view models_ask_description =
    "Ask a small, fast model one question and get its answer as text, to rate, sort, or summarize many items one "
    "by one without reading them yourself. It sees only the prompt, not this chat. At most 4 answer at once and "
    "200 per turn; each costs a little, which counts in the chat's spending.";

inline constexpr std::size_t models_ask_max_chars = 32000;
inline constexpr std::int64_t models_ask_max_tokens = 4096;
inline constexpr std::int64_t models_ask_default_tokens = 1024;
inline constexpr std::uint32_t models_ask_max_calls = 200;
inline constexpr std::size_t models_ask_permits = 4;

inline constexpr std::string_view ask_needs_prompt_text = "models.ask() expects a prompt string";
inline constexpr std::string_view ask_system_not_text = "models.ask() system must be a string";
inline constexpr std::string_view ask_too_long_text =
    "models.ask() takes a prompt and system of at most 32000 characters together";
inline constexpr std::string_view ask_bad_max_tokens_text = "models.ask() maxTokens must be between 1 and 4096";
inline constexpr std::string_view ask_too_many_text = "models.ask() has answered 200 times this turn, the most it may";
inline constexpr std::string_view ask_stopped_text = "Stopped";
inline constexpr std::string_view ask_no_answer_text = "The model gave no answer";

// One per turn (or check script), shared by its scripts.
struct ScriptModels {
  ScriptModels(std::shared_ptr<app::App> app, std::string chat_id, std::string provider,
               std::optional<models::ThinkingLevel> thinking)
      : app(std::move(app)), chat_id(std::move(chat_id)), provider(std::move(provider)), thinking(thinking) {}

  std::shared_ptr<app::App> app;
  // Pays for the answers; also the requests' session id.
  std::string chat_id;
  std::string provider;
  // The bot's level, when a bot's turn asks.
  std::optional<models::ThinkingLevel> thinking;
  Semaphore permits{models_ask_permits};
  // Calls that passed the argument checks.
  std::atomic<std::uint32_t> answered{0};
};

// None when the provider has no default model (then scripts get no
// models.ask).
std::shared_ptr<ScriptModels> new_script_models(std::shared_ptr<app::App> app, std::string chat_id, std::string provider,
                                                std::optional<models::ThinkingLevel> thinking = std::nullopt);

// models.ask(prompt, options?): the answer as a JSON string, or the error
// text the script's promise rejects with.
Task<Result<json::Value>> run_models_ask(std::shared_ptr<ScriptModels> models, std::vector<json::Value> arguments,
                                         CancellationToken cancel);

}  // namespace zelto::jobs
