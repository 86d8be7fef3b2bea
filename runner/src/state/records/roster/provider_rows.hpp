// The provider rows the Runner reports, built from plain inputs: what the
// stored credentials say about each provider, and the model catalog for the
// levels of custom models. Also the display names of providers and the test
// that refuses a custom provider name another provider already shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/roster/provider_status.hpp"
#include "models/src/catalog.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::roster {

// The built-in providers in the order every list shows them.
inline constexpr std::array<std::string_view, 6> builtin_provider_ids = {
    "deepseek", "anthropic", "opencode", "opencode-go", "chatgpt", "grok"};

// The prefix of a custom provider's id; its slug follows.
inline constexpr std::string_view custom_provider_prefix = "custom:";

// A built-in provider connected by API key.
struct ApiKeyConnection {
  std::string api_key;
  // Replaces the provider's default endpoint when set.
  std::optional<std::string> base_url;
};

// ChatGPT or Grok, signed in through the browser.
struct SignInConnection {
  // The signed-in account's address, when known.
  std::optional<std::string> email;
};

struct CustomProviderEntry {
  // "custom:" and the provider's slug.
  std::string id;
  std::string name;
  CustomApi api = CustomApi::chat_completions;
  std::string base_url;
  // May be empty or blank: the server then takes no key.
  std::string api_key;
  // In the user's order.
  std::vector<CustomModel> models;
  // Whole seconds since the Unix epoch.
  std::int64_t created_at = 0;
};

// What the credentials hold, provider by provider; absent means not
// connected.
struct ProviderRowInputs {
  std::optional<ApiKeyConnection> deepseek;
  std::optional<ApiKeyConnection> anthropic;
  std::optional<ApiKeyConnection> opencode;
  std::optional<ApiKeyConnection> opencode_go;
  std::optional<SignInConnection> chatgpt;
  std::optional<SignInConnection> grok;
  // Any order: the rows list them by creation time, then id.
  std::vector<CustomProviderEntry> custom;
};

// The detail line of a provider without a connection.
inline constexpr std::string_view not_connected_detail = "Not connected";
// The detail line of a sign-in whose account address is unknown.
inline constexpr std::string_view signed_in_detail = "Signed in";

// A key as it may be shown. The surrounding white space is trimmed; a key of
// at least 20 characters shows its first three, "…" and its last four, any
// shorter one "••••", since a short key would show most of itself.
std::string mask_api_key(std::string_view key);

// The reasoning levels offered for a custom model: those of the catalog
// model with that id (Catalog::find_model_by_id), which may be none; low,
// medium and high when the catalog has no such model.
std::vector<models::ThinkingLevel> catalog_levels_for_model(const models::Catalog& catalog,
                                                            std::string_view model_id);

// One row per built-in provider in builtin_provider_ids order, then one per
// custom provider by (created_at, id).
std::vector<ProviderStatus> build_provider_statuses(const ProviderRowInputs& inputs,
                                                    const models::Catalog& catalog);

// Every provider id, in the order of the rows.
std::vector<std::string> list_provider_ids(const ProviderRowInputs& inputs);

// "DeepSeek", "Anthropic", "OpenCode Zen", "OpenCode Go", "ChatGPT", "Grok";
// nullopt for any other id.
std::optional<std::string_view> builtin_provider_display_name(std::string_view id);

// A custom provider's own name, a built-in's display name, else the id with
// a leading "custom:" removed (a removed custom provider shows its slug).
std::string provider_display_name(const ProviderRowInputs& inputs, std::string_view id);

// Whether a provider other than `own_id` (none when naming a new one)
// already shows `wanted`: same bytes once the ASCII letters A to Z are
// folded to lower case; other characters must match exactly.
bool provider_name_clashes(const ProviderRowInputs& inputs, std::optional<std::string_view> own_id,
                           std::string_view wanted);

}  // namespace zelto::roster
