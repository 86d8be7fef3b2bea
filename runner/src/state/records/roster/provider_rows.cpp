/*
 * Builds the status rows of the model providers and answers questions about their ids and display
 * names. Built-in providers come first in a fixed order, then the custom ones from a shared sort,
 * so the rows and the id list line up index by index. An API key enters a row's detail in masked
 * form. The clash check walks the id list and resolves each id to its display name, looking among
 * custom providers before built-in ones.
 */
#include "runner/src/state/records/roster/provider_rows.hpp"

#include <algorithm>
#include <utility>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::roster {
namespace {

// A blank, the middle dot U+00B7, a blank.
constexpr std::string_view detail_separator = " \u00B7 ";
// Four bullets whatever the key's length, so the length isn't given away.
constexpr std::string_view hidden_key = "\u2022\u2022\u2022\u2022";
constexpr std::string_view ellipsis = "\u2026";
// Below this many characters the first three and last four would show too
// much of the key.
constexpr std::size_t shortest_partly_shown_key = 20;

// Matched by index with `builtin_provider_ids`, as are the rows pushed in
// `build_provider_statuses`; adding or moving a provider means changing all three together.
constexpr std::array<std::string_view, 6> builtin_display_names = {"DeepSeek",    "Anthropic", "OpenCode Zen",
                                                                   "OpenCode Go", "ChatGPT",   "Grok"};

// The byte offset of every character start of `text`, and its end.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  // Steps by decoded length so that no offset falls inside a character: "a•b" gives 0, 1, 4 and
  // the end, 5. Empty text gives the end alone, so there is one more entry than characters.
  for (std::size_t at = 0; at < text.size(); at += text::decode_utf8_at(text, at).length) starts.push_back(at);
  starts.push_back(text.size());
  return starts;
}

std::string key_detail(std::string_view api_key, const std::optional<std::string>& base_url) {
  std::string detail = mask_api_key(api_key);
  if (base_url) {
    detail += detail_separator;
    detail += *base_url;
  }
  return detail;
}

ProviderStatus key_provider_row(std::string_view id, const std::optional<ApiKeyConnection>& connection) {
  // Filled by position, so this relies on the order of the first three members of
  // `ProviderStatus`. Without a connection the row goes out as it is here, with no base URL set.
  ProviderStatus row{std::string(id), false, std::string(not_connected_detail)};
  if (!connection) return row;
  row.is_connected = true;
  row.detail = key_detail(connection->api_key, connection->base_url);
  row.base_url = connection->base_url;
  return row;
}

ProviderStatus sign_in_row(std::string_view id, const std::optional<SignInConnection>& connection) {
  ProviderStatus row{std::string(id), false, std::string(not_connected_detail)};
  if (!connection) return row;
  row.is_connected = true;
  // An email that is present but empty is shown as it stands; the fixed text is for an absent one.
  row.detail = connection->email ? *connection->email : std::string(signed_in_detail);
  return row;
}

ProviderStatus custom_provider_row(const CustomProviderEntry& provider, const models::Catalog& catalog) {
  // A custom provider counts as connected by being in the list, with or without a key.
  ProviderStatus row{provider.id, true};
  // Masking a blank key would still give bullets and suggest that a key is stored, so the base URL
  // stands alone here.
  if (text::trim_unicode(provider.api_key).empty()) {
    row.detail = provider.base_url;
  } else {
    row.detail = key_detail(provider.api_key, provider.base_url);
  }
  row.base_url = provider.base_url;
  row.name = provider.name;
  row.api = provider.api;
  row.models.reserve(provider.models.size());
  for (const CustomModel& model : provider.models) {
    // Levels are looked up by model id alone, so a custom model that shares its id with a catalog
    // model gets that model's levels.
    row.models.push_back(StatusModel{model, catalog_levels_for_model(catalog, model.id)});
  }
  return row;
}

// The custom providers by creation time, then id.
std::vector<const CustomProviderEntry*> custom_in_order(const ProviderRowInputs& inputs) {
  // The pointers aim into `inputs.custom` and hold only while it is unchanged.
  std::vector<const CustomProviderEntry*> order;
  order.reserve(inputs.custom.size());
  for (const CustomProviderEntry& provider : inputs.custom) order.push_back(&provider);
  std::stable_sort(order.begin(), order.end(), [](const CustomProviderEntry* a, const CustomProviderEntry* b) {
    // The id settles equal times: "b" and "a" created together come out as "a", "b", after
    // anything older.
    if (a->created_at != b->created_at) return a->created_at < b->created_at;
    return a->id < b->id;
  });
  return order;
}

const CustomProviderEntry* find_custom(const ProviderRowInputs& inputs, std::string_view id) {
  for (const CustomProviderEntry& provider : inputs.custom) {
    if (provider.id == id) return &provider;
  }
  return nullptr;
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  const std::string_view trimmed = text::trim_unicode(key);
  const std::vector<std::size_t> starts = character_starts(trimmed);
  // The last entry is the end of the text, not a character. Counting follows trimming, so an
  // 18-character key with two blanks around it is still hidden whole.
  const std::size_t characters = starts.size() - 1;
  if (characters < shortest_partly_shown_key) return std::string(hidden_key);
  // The length check above keeps both indexes in range. For a 20-character ASCII key this takes
  // bytes 0 to 2 and then everything from byte 16, leaving 13 characters out.
  std::string shown(trimmed.substr(0, starts[3]));
  shown += ellipsis;
  shown += trimmed.substr(starts[characters - 4]);
  return shown;
}

std::vector<models::ThinkingLevel> catalog_levels_for_model(const models::Catalog& catalog,
                                                            std::string_view model_id) {
  // A known model's levels are returned even when the list is empty; the three below are for an
  // unknown id.
  if (const models::RawModel* known = catalog.find_model_by_id(model_id)) return known->levels;
  return {models::ThinkingLevel::low, models::ThinkingLevel::medium, models::ThinkingLevel::high};
}

std::vector<ProviderStatus> build_provider_statuses(const ProviderRowInputs& inputs,
                                                    const models::Catalog& catalog) {
  std::vector<ProviderStatus> rows;
  rows.reserve(builtin_provider_ids.size() + inputs.custom.size());
  rows.push_back(key_provider_row(builtin_provider_ids[0], inputs.deepseek));
  rows.push_back(key_provider_row(builtin_provider_ids[1], inputs.anthropic));
  rows.push_back(key_provider_row(builtin_provider_ids[2], inputs.opencode));
  rows.push_back(key_provider_row(builtin_provider_ids[3], inputs.opencode_go));
  rows.push_back(sign_in_row(builtin_provider_ids[4], inputs.chatgpt));
  rows.push_back(sign_in_row(builtin_provider_ids[5], inputs.grok));
  for (const CustomProviderEntry* provider : custom_in_order(inputs)) {
    rows.push_back(custom_provider_row(*provider, catalog));
  }
  return rows;
}

std::vector<std::string> list_provider_ids(const ProviderRowInputs& inputs) {
  std::vector<std::string> ids(builtin_provider_ids.begin(), builtin_provider_ids.end());
  for (const CustomProviderEntry* provider : custom_in_order(inputs)) ids.push_back(provider->id);
  return ids;
}

std::optional<std::string_view> builtin_provider_display_name(std::string_view id) {
  for (std::size_t i = 0; i < builtin_provider_ids.size(); ++i) {
    if (builtin_provider_ids[i] == id) return builtin_display_names[i];
  }
  return std::nullopt;
}

std::string provider_display_name(const ProviderRowInputs& inputs, std::string_view id) {
  if (const CustomProviderEntry* custom = find_custom(inputs, id)) return custom->name;
  if (auto builtin = builtin_provider_display_name(id)) return std::string(*builtin);
  // Reached for an id that matches no provider, such as a custom one no longer in the list; what
  // follows the prefix then serves as its name.
  if (id.starts_with(custom_provider_prefix)) id.remove_prefix(custom_provider_prefix.size());
  return std::string(id);
}

bool provider_name_clashes(const ProviderRowInputs& inputs, std::optional<std::string_view> own_id,
                           std::string_view wanted) {
  for (const std::string& id : list_provider_ids(inputs)) {
    // Skipping its own id lets a provider keep its name or change just the letter case.
    if (own_id && id == *own_id) continue;
    // Built-in names count even when not connected, so "grok" clashes with "Grok". Letters outside
    // ASCII must match exactly.
    if (text::equal_ignoring_ascii_case(provider_display_name(inputs, id), wanted)) return true;
  }
  return false;
}

}  // namespace zelto::roster
