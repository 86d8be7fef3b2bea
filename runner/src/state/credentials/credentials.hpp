// Every secret the Runner needs to reach a model provider, in one record:
// the built-in providers' API keys, the ChatGPT and Grok sign-ins, the
// user's custom providers, and per provider the time of its last change, by
// which the Devices of an identity agree on the newest state. The file form
// (credentials.json) is pretty; the synced blob carries the compact form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "agent/src/providers/signin/signin_tokens.hpp"
#include "runner/src/state/records/roster/provider_rows.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::credentials {

struct ApiKeyCredential {
  std::string api_key;
  // Replaces the provider's default endpoint.
  std::optional<std::string> base_url;
  // Whole seconds since the Unix epoch when the key was saved.
  std::int64_t connected_at = 0;

  friend bool operator==(const ApiKeyCredential&, const ApiKeyCredential&) = default;
};

// The sign-ins are kept as the providers use them.
using ChatGptTokens = agent::ChatGptTokens;
using GrokTokens = agent::GrokTokens;

struct CustomProvider {
  std::string name;
  roster::CustomApi api = roster::CustomApi::chat_completions;
  std::string base_url;
  // May be empty: the server then takes no key.
  std::string api_key;
  std::vector<roster::CustomModel> models;
  // Whole seconds since the Unix epoch; kept when the id is saved again.
  std::int64_t created_at = 0;

  friend bool operator==(const CustomProvider&, const CustomProvider&) = default;
};

struct Credentials {
  std::optional<ApiKeyCredential> deepseek;
  std::optional<ApiKeyCredential> anthropic;
  std::optional<ApiKeyCredential> opencode;
  std::optional<ApiKeyCredential> opencode_go;
  std::optional<ChatGptTokens> chatgpt;
  std::optional<GrokTokens> grok;
  // "custom:{slug}" -> provider, in byte order.
  std::map<std::string, CustomProvider> custom;
  // Provider id -> seconds since the Unix epoch (with fraction) of its last
  // change on any Device. Entries are never removed: a disconnect leaves the
  // provider absent with a new time, which is how it reaches other Devices.
  std::map<std::string, double> changed_at;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The maps of the record: like every other object of it, one that names a
// key twice makes the whole document unreadable.
struct UniqueKeyMap {
  template <class T>
  static bool read(json::Reader& r, const json::Input& in, std::map<std::string, T>& out) {
    if (!in.is_object()) return r.invalid_type(in, json::record_text::a_map);
    out.clear();
    json::MemberCursor cursor(in);
    while (auto member = cursor.next()) {
      T item = json::detail::blank<T>();
      if (!json::Codec<T>::read(r, member->value, item)) return false;
      if (!out.emplace(std::string(member->name), std::move(item)).second) {
        return r.fail(json::record_text::duplicate_field(member->name), member->value.first_byte());
      }
    }
    return true;
  }
  template <class T>
  static void write(json::Writer& w, const std::map<std::string, T>& map) {
    json::Codec<std::map<std::string, T>>::write(w, map);
  }
  template <class T>
  static json::Value to_value(const std::map<std::string, T>& map) {
    return json::Codec<std::map<std::string, T>>::to_value(map);
  }
};

}  // namespace zelto::credentials

namespace zelto::json {
template <>
inline constexpr auto fields<credentials::ApiKeyCredential> = record("ApiKeyCredential",
    field("api_key", &credentials::ApiKeyCredential::api_key),
    field("base_url", &credentials::ApiKeyCredential::base_url, omit_when_absent),
    field("connected_at", &credentials::ApiKeyCredential::connected_at));
template <>
inline constexpr auto fields<credentials::ChatGptTokens> = record("ChatGptTokens",
    field("access_token", &credentials::ChatGptTokens::access_token),
    field("refresh_token", &credentials::ChatGptTokens::refresh_token),
    field("id_token", &credentials::ChatGptTokens::id_token, null_when_absent),
    field("account_id", &credentials::ChatGptTokens::account_id),
    field("email", &credentials::ChatGptTokens::email, null_when_absent),
    field("expires_at", &credentials::ChatGptTokens::expires_at));
template <>
inline constexpr auto fields<credentials::GrokTokens> = record("GrokTokens",
    field("access_token", &credentials::GrokTokens::access_token),
    field("refresh_token", &credentials::GrokTokens::refresh_token),
    field("id_token", &credentials::GrokTokens::id_token, null_when_absent),
    field("account_id", &credentials::GrokTokens::account_id, null_when_absent),
    field("email", &credentials::GrokTokens::email, null_when_absent),
    field("expires_at", &credentials::GrokTokens::expires_at));
template <>
inline constexpr auto fields<credentials::CustomProvider> = record("CustomProvider",
    field("name", &credentials::CustomProvider::name),
    field("api", &credentials::CustomProvider::api),
    field("base_url", &credentials::CustomProvider::base_url),
    field("api_key", &credentials::CustomProvider::api_key, defaulted),
    field("models", &credentials::CustomProvider::models),
    field("created_at", &credentials::CustomProvider::created_at));
template <>
inline constexpr auto fields<credentials::Credentials> = record("Credentials",
    field("deepseek", &credentials::Credentials::deepseek, null_when_absent),
    field("anthropic", &credentials::Credentials::anthropic, null_when_absent),
    field("opencode", &credentials::Credentials::opencode, null_when_absent),
    field("opencode_go", &credentials::Credentials::opencode_go, null_when_absent),
    field("chatgpt", &credentials::Credentials::chatgpt, null_when_absent),
    field("grok", &credentials::Credentials::grok, null_when_absent),
    field("custom", &credentials::Credentials::custom, defaulted, with_codec<credentials::UniqueKeyMap>),
    field("changed_at", &credentials::Credentials::changed_at, defaulted, with_codec<credentials::UniqueKeyMap>));
}  // namespace zelto::json

namespace zelto::credentials {

// Whether the id is "custom:" and at least nothing more (7 bytes or longer).
bool is_custom_provider_id(std::string_view id);

// The compact form of the synced blob, and the pretty file form. A time
// that is not finite cannot be kept: it fails with non_finite_number_text.
Result<std::string> serialize_credentials(const Credentials& credentials);
Result<std::string> serialize_credentials_pretty(const Credentials& credentials);

// Either form; one object with nothing but white space around it.
Result<Credentials> read_credentials_json(std::string_view text);

// The key field of "deepseek", "anthropic", "opencode" or "opencode-go";
// null for every other id.
std::optional<ApiKeyCredential>* api_key_field(Credentials& credentials, std::string_view id);
const std::optional<ApiKeyCredential>* api_key_field(const Credentials& credentials, std::string_view id);
std::optional<ApiKeyCredential> api_key_credential(const Credentials& credentials, std::string_view id);

// The ids of the connected providers in the order of the status list: the
// connected built-ins in builtin_provider_ids order, then every custom
// provider by (created_at, id).
std::vector<std::string> connected_provider_ids(const Credentials& credentials);

// What the provider rows need of the record.
roster::ProviderRowInputs provider_row_inputs(const Credentials& credentials);

}  // namespace zelto::credentials
