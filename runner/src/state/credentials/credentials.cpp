/*
 * Converts the credentials record to and from JSON and answers lookups on it by provider id. The
 * key-based built-in providers go through one id table, key_field, which the public accessors and
 * the connected list share; the two sign-ins and the custom providers are handled apart. The
 * functions take no lock, so a caller that shares the record must hold its lock.
 */
#include "runner/src/state/credentials/credentials.hpp"

#include <algorithm>

#include "runner/src/state/data_folder/checked_json_file.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"

namespace zelto::credentials {

bool is_custom_provider_id(std::string_view id) {
  return id.size() >= roster::custom_provider_prefix.size() && id.starts_with(roster::custom_provider_prefix);
}

Result<std::string> serialize_credentials(const Credentials& credentials) {
  return data_folder::finite_json(credentials);
}

Result<std::string> serialize_credentials_pretty(const Credentials& credentials) {
  return data_folder::finite_json(credentials, json::Writer::Style::pretty);
}

Result<Credentials> read_credentials_json(std::string_view text) {
  if (!data_folder::starts_with_object(text)) return fail("credentials do not hold an object");
  return json::from_json<Credentials>(text);
}

namespace {

// Templated on the record's constness, so one table serves both api_key_field overloads and a
// const record yields a pointer to const.
template <class C>
auto* key_field(C& credentials, std::string_view id) {
  if (id == "deepseek") return &credentials.deepseek;
  if (id == "anthropic") return &credentials.anthropic;
  if (id == "opencode") return &credentials.opencode;
  if (id == "opencode-go") return &credentials.opencode_go;
  // The cast gives the null the same type as the other returns, which the deduced return type
  // requires.
  return static_cast<decltype(&credentials.deepseek)>(nullptr);
}

std::vector<std::string> custom_ids_by_creation(const Credentials& credentials) {
  std::vector<std::pair<std::int64_t, std::string>> order;
  order.reserve(credentials.custom.size());
  for (const auto& [id, provider] : credentials.custom) order.emplace_back(provider.created_at, id);
  // Pairs compare by time first and by id on a tie: (5, custom:b), (3, custom:z), (5, custom:a)
  // come out as custom:z, custom:a, custom:b.
  std::sort(order.begin(), order.end());
  std::vector<std::string> ids;
  ids.reserve(order.size());
  for (auto& entry : order) ids.push_back(std::move(entry.second));
  return ids;
}

}  // namespace

std::optional<ApiKeyCredential>* api_key_field(Credentials& credentials, std::string_view id) {
  return key_field(credentials, id);
}

const std::optional<ApiKeyCredential>* api_key_field(const Credentials& credentials, std::string_view id) {
  return key_field(credentials, id);
}

// An unknown id and a known provider without a key both give an empty result, so a caller cannot
// tell them apart here.
std::optional<ApiKeyCredential> api_key_credential(const Credentials& credentials, std::string_view id) {
  const auto* field = api_key_field(credentials, id);
  return field != nullptr ? *field : std::nullopt;
}

std::vector<std::string> connected_provider_ids(const Credentials& credentials) {
  std::vector<std::string> ids;
  for (const std::string_view id : roster::builtin_provider_ids) {
    // The key field is dereferenced without a null test, so each built-in id other than the two
    // sign-ins needs its branch in key_field.
    const bool connected = id == "chatgpt" ? credentials.chatgpt.has_value()
                           : id == "grok"  ? credentials.grok.has_value()
                                           : api_key_field(credentials, id)->has_value();
    if (connected) ids.emplace_back(id);
  }
  for (auto& id : custom_ids_by_creation(credentials)) ids.push_back(std::move(id));
  return ids;
}

roster::ProviderRowInputs provider_row_inputs(const Credentials& credentials) {
  const auto key = [](const std::optional<ApiKeyCredential>& credential) -> std::optional<roster::ApiKeyConnection> {
    if (!credential) return std::nullopt;
    return roster::ApiKeyConnection{credential->api_key, credential->base_url};
  };
  roster::ProviderRowInputs inputs;
  inputs.deepseek = key(credentials.deepseek);
  inputs.anthropic = key(credentials.anthropic);
  inputs.opencode = key(credentials.opencode);
  inputs.opencode_go = key(credentials.opencode_go);
  // Only the email of a sign-in goes into the rows; its tokens stay in the record.
  if (credentials.chatgpt) inputs.chatgpt = roster::SignInConnection{credentials.chatgpt->email};
  if (credentials.grok) inputs.grok = roster::SignInConnection{credentials.grok->email};
  // Entries follow the map's byte order of ids, not the creation order of connected_provider_ids;
  // created_at goes along with each.
  for (const auto& [id, provider] : credentials.custom) {
    inputs.custom.push_back(roster::CustomProviderEntry{id, provider.name, provider.api, provider.base_url,
                                                        provider.api_key, provider.models, provider.created_at});
  }
  return inputs;
}

}  // namespace zelto::credentials
