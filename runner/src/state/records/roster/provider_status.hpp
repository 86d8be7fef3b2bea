// What the user interface shows about each model provider: one row per
// provider with whether it is connected and a short detail line, and for a
// custom provider its API kind and its models with the reasoning levels each
// offers. Written for local clients only (the roster event, the status
// snapshot, the provider methods' replies); nothing reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::roster {

// The API a custom provider speaks.
enum class CustomApi : std::uint8_t {
  chat_completions,  // an OpenAI-style chat-completions endpoint
  responses,         // an OpenAI-style Responses endpoint
  messages,          // an Anthropic-style Messages endpoint
};

// A model of a custom provider as stored with its credentials.
struct CustomModel {
  // The model id sent to the provider.
  std::string id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> context_window;  // tokens
  std::optional<std::uint64_t> max_output;      // tokens
  std::optional<bool> images;                   // accepts image input

  friend bool operator==(const CustomModel&, const CustomModel&) = default;
};

// A custom model in its provider's row: the model's own members, then the
// reasoning levels offered for it.
struct StatusModel {
  CustomModel model;
  std::vector<models::ThinkingLevel> levels;

  friend bool operator==(const StatusModel&, const StatusModel&) = default;
};

struct ProviderStatus {
  // "deepseek", "anthropic", "opencode", "opencode-go", "chatgpt", "grok",
  // or "custom:" and a custom provider's slug.
  std::string kind;
  bool is_connected = false;
  // The line shown under the provider's name.
  std::string detail;
  std::optional<std::string> base_url;
  // A custom provider's display name, API kind and models.
  std::optional<std::string> name;
  std::optional<CustomApi> api;
  std::vector<StatusModel> models;

  friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::CustomApi> = enumeration("CustomApi",
    choice(roster::CustomApi::chat_completions, "chat-completions"),
    choice(roster::CustomApi::responses, "responses"),
    choice(roster::CustomApi::messages, "messages"));
// `id` always; the rest only when present.
template <>
inline constexpr auto fields<roster::CustomModel> = record("CustomModel",
    field("id", &roster::CustomModel::id),
    field("name", &roster::CustomModel::name, omit_when_absent),
    field("context_window", &roster::CustomModel::context_window, omit_when_absent),
    field("max_output", &roster::CustomModel::max_output, omit_when_absent),
    field("images", &roster::CustomModel::images, omit_when_absent));
// One flat object; `levels` always, `[]` when empty.
template <>
inline constexpr auto fields<roster::StatusModel> = record("StatusModel",
    embed(&roster::StatusModel::model),
    field("levels", &roster::StatusModel::levels, defaulted));
template <>
inline constexpr auto fields<roster::ProviderStatus> = record("ProviderStatus",
    field("kind", &roster::ProviderStatus::kind),
    field("is_connected", &roster::ProviderStatus::is_connected),
    field("detail", &roster::ProviderStatus::detail),
    field("base_url", &roster::ProviderStatus::base_url, omit_when_absent),
    field("name", &roster::ProviderStatus::name, omit_when_absent),
    field("api", &roster::ProviderStatus::api, omit_when_absent),
    field("models", &roster::ProviderStatus::models, defaulted, omit_when_empty));
}  // namespace zelto::json

namespace zelto::roster {

// "chat-completions", "responses", "messages".
std::string_view custom_api_name(CustomApi api);
// The same as a JSON string, in text and as a value.
void write_custom_api_json(std::string& out, CustomApi api);
json::Value write_custom_api_value(CustomApi api);

// Compact text, members in declaration order (inside "roster.changed"),
// and value trees, keys in byte order (the snapshot, API replies).
void write_provider_status_json(std::string& out, const ProviderStatus& status);
std::string provider_status_json(const ProviderStatus& status);
json::Value write_provider_status_value(const ProviderStatus& status);
void write_status_model_json(std::string& out, const StatusModel& model);
json::Value write_status_model_value(const StatusModel& model);
// A custom model on its own, as the provider methods return it.
json::Value write_custom_model_value(const CustomModel& model);

}  // namespace zelto::roster
