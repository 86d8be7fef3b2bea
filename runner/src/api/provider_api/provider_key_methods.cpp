/*
 * Connects providers that work with an API key and reads stored keys back for the local API. Each
 * connect method describes its provider in a KeyConnection and hands it to one shared coroutine,
 * which checks the params, probes the server with the key and stores the credential only once the
 * probe accepts it. The reply is then built from the credentials record, so it shows the state
 * after the store. Reading a key back needs only the record's lock and sends no request. The
 * method table binds every connect handler to its own copy of the endpoints.
 */
#include "runner/src/api/provider_api/provider_key_methods.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/api/provider_api/provider_custom_methods.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/credentials/custom_providers.hpp"
#include "runner/src/state/credentials/key_probes.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::provider_api {
namespace {

// How a provider's key is checked before it is stored.
enum class KeyProbe : std::uint8_t { deepseek, anthropic, opencode_zen, opencode_go };

// What sets one key provider apart from another in the shared connect path. The views own nothing,
// so their text must outlive the whole connect coroutine; the connect methods below pass string
// literals.
struct KeyConnection {
  std::string_view id;
  std::string_view name;
  // Names the variable that supplies the probe's base URL when the params give none. Its value is
  // not stored with the key.
  std::string_view base_variable;
  // Shown when the key is blank.
  std::string_view paste_text;
  KeyProbe probe;
};

// The probe of `key` at `base` (given, from the variable, else the
// default endpoint) and its verdict: none when the key is accepted.
Task<std::optional<std::string>> probe_key(app::App& app, const KeyConnection& provider, std::string base,
                                           std::string key, std::string default_base) {
  // Held by reference across the awaits below, so the App must keep this client until the probe
  // has ended.
  const http::HttpClient& client = *app.http_client;
  if (provider.probe == KeyProbe::deepseek || provider.probe == KeyProbe::anthropic) {
    http::HttpRequest request = provider.probe == KeyProbe::deepseek ? credentials::deepseek_key_probe(base, key)
                                                                     : credentials::anthropic_key_probe(base, key);
    co_return co_await credentials::read_key_probe_reply(client, std::move(request), provider.name);
  }
  // OpenCode's default endpoint (also named with "/v1") answers the usage
  // request, which tells a key without a Go plan apart; any other server
  // is asked for its models.
  const std::string root = credentials::strip_v1_suffix(base);
  // Both sides are stripped, so it does not matter which of them carries "/v1". The request paths
  // below start from the stripped root and bring their own "/v1".
  if (root != credentials::strip_v1_suffix(default_base)) {
    http::HttpRequest request = credentials::opencode_key_probe(root, "/v1/models", key);
    co_return co_await credentials::read_key_probe_reply(client, std::move(request), provider.name);
  }
  const bool zen = provider.probe == KeyProbe::opencode_zen;
  http::HttpRequest request = credentials::opencode_key_probe(root, zen ? "/go/v1/usage" : "/v1/usage", key);
  // The last argument is true for Go alone, so the two providers can judge the same kind of reply
  // differently.
  co_return co_await credentials::probe_opencode_go_subscription(client, std::move(request), provider.name, !zen);
}

// Runs the local checks first, then the probe, then the store, and ends at the first failure, so a
// refused key leaves the record as it was. `params` is a reference: the caller has to keep it
// alive until this coroutine ends, which the connect methods do by awaiting it from the frame that
// holds it.
Task<Result<json::Value>> connect_key_provider(app::App& app, const json::Value& params, KeyConnection provider,
                                               std::string default_base) {
  auto key_text = api_params::require_string_param(params, "api_key");
  if (!key_text.ok()) co_return fail(std::move(key_text).error());
  const std::optional<std::string> base_text = api_params::optional_string_param(params, "base_url");
  // The trimmed text is what gets probed and stored: "  abc " becomes "abc", and a key of white
  // space alone counts as blank.
  const std::string key(text::trim_unicode(*key_text));
  if (key.empty()) co_return fail(std::string(provider.paste_text));
  auto base_url = credentials::normalize_base_url(base_text);
  if (!base_url.ok()) co_return fail(std::move(base_url).error());
  // The view need not end in a null character, so it is copied into a string before its c_str() is
  // passed on.
  const agent::EnvironmentReader environment = [&app](std::string_view name) {
    return app.variable(std::string(name).c_str());
  };
  std::string probe_base = base_url->value_or(
      credentials::env_base_url(environment, provider.base_variable).value_or(default_base));
  // The key is copied into the probe because it is still needed for the store; the default base
  // was copied by value_or above and can be moved now.
  const auto refused = co_await probe_key(app, provider, std::move(probe_base), key, std::move(default_base));
  if (refused) co_return fail(*refused);
  // Read after the probe, so the time is that of the acceptance, cut to whole seconds.
  const auto now = static_cast<std::int64_t>(app.clock.wall_seconds());
  const Status stored = co_await run_blocking([&] {
    // Stores the URL from the params, not the one probed. When none was given the record keeps
    // none, so a base taken from the variable or the default is not fixed into the credential.
    return credentials::store_api_key_credential(app, provider.id, credentials::ApiKeyCredential{key, *base_url, now});
  });
  if (!stored.ok()) co_return fail(stored.error());
  co_return provider_list_reply(app);
}

}  // namespace

// The statuses are gathered in one go under the record's lock, so they belong to one state of the
// credentials; turning them into JSON happens after the lock is released.
json::Value provider_list_reply(app::App& app) {
  const auto statuses = app.credentials.record.with_lock(
      [&](const credentials::Credentials& c) { return credentials::credentials_service(app).list_provider_statuses(c); });
  json::Object reply;
  reply.set("providers", json::to_value(statuses));
  return json::Value(std::move(reply));
}

Result<ApiKeyReply> providers_api_key(app::App& app, const json::Value& params) {
  const std::string kind = ZELTO_TRY(api_params::require_string_param(params, "kind"));
  // The reply is built inside the lock because `found` and `field` point into the record and must
  // not be used once it is released.
  return app.credentials.record.with_lock([&](const credentials::Credentials& c) -> Result<ApiKeyReply> {
    if (credentials::is_custom_provider_id(kind)) {
      const auto found = c.custom.find(kind);
      if (found == c.custom.end()) return fail(std::string(unknown_provider_text));
      return ApiKeyReply{found->second.api_key, found->second.base_url};
    }
    // A null pointer means `kind` has no key field and is a failure. A field without a value is a
    // known provider that holds no key, which is a success with both members empty.
    const std::optional<credentials::ApiKeyCredential>* field = credentials::api_key_field(c, kind);
    if (field == nullptr) return fail(std::string(not_an_api_key_provider_text));
    if (!*field) return ApiKeyReply{};
    return ApiKeyReply{(*field)->api_key, (*field)->base_url};
  });
}

Task<Result<json::Value>> providers_connect_deepseek(app::App& app, json::Value params,
                                                     credentials::ProviderEndpoints endpoints) {
  const KeyConnection provider{"deepseek", "DeepSeek", "ZELTO_DEEPSEEK_BASE_URL", "Paste a DeepSeek API key",
                               KeyProbe::deepseek};
  co_return co_await connect_key_provider(app, params, provider, endpoints.deepseek);
}

Task<Result<json::Value>> providers_connect_anthropic(app::App& app, json::Value params,
                                                      credentials::ProviderEndpoints endpoints) {
  const KeyConnection provider{"anthropic", "Anthropic", "ZELTO_ANTHROPIC_BASE_URL", "Paste an Anthropic API key",
                               KeyProbe::anthropic};
  co_return co_await connect_key_provider(app, params, provider, endpoints.anthropic);
}

Task<Result<json::Value>> providers_connect_opencode(app::App& app, json::Value params,
                                                     credentials::ProviderEndpoints endpoints) {
  const KeyConnection provider{"opencode", "OpenCode Zen", "ZELTO_OPENCODE_BASE_URL",
                               "Paste an OpenCode Zen API key", KeyProbe::opencode_zen};
  co_return co_await connect_key_provider(app, params, provider, endpoints.opencode);
}

// Go has its own id, variable and endpoint, so its credential is stored under "opencode-go", apart
// from the one Zen stores under "opencode".
Task<Result<json::Value>> providers_connect_opencode_go(app::App& app, json::Value params,
                                                        credentials::ProviderEndpoints endpoints) {
  const KeyConnection provider{"opencode-go", "OpenCode Go", "ZELTO_OPENCODE_GO_BASE_URL",
                               "Paste an OpenCode Go API key", KeyProbe::opencode_go};
  co_return co_await connect_key_provider(app, params, provider, endpoints.opencode_go);
}

std::vector<local_api::MethodEntry> provider_key_methods(credentials::ProviderEndpoints endpoints) {
  using Connect = Task<Result<json::Value>> (*)(app::App&, json::Value, credentials::ProviderEndpoints);
  // Each handler is a coroutine of its own so that the call, and the App it
  // holds, live until the method has finished.
  const auto connecting = [&endpoints](Connect connect) -> local_api::MethodHandler {
    // The outer lambda sees `endpoints` by reference only while the table is built; the handler
    // returned here captures a copy and can outlive this function.
    return [connect, endpoints](local_api::MethodCall call) -> Task<Result<json::Value>> {
      // The captured endpoints are const here and serve later calls too, so each call makes a copy
      // it can move from.
      credentials::ProviderEndpoints own = endpoints;
      co_return co_await connect(*call.app, std::move(call.params), std::move(own));
    };
  };
  return {
      {"providers.api_key",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         // Saves the credentials file: on the blocking pool.
         auto reply = co_await run_blocking([&] { return providers_api_key(*call.app, call.params); });
         if (!reply.ok()) co_return fail(std::move(reply).error());
         co_return json::to_value(*reply);
       }},
      {"providers.connect_deepseek", connecting(providers_connect_deepseek)},
      {"providers.connect_anthropic", connecting(providers_connect_anthropic)},
      {"providers.connect_opencode", connecting(providers_connect_opencode)},
      {"providers.connect_opencode_go", connecting(providers_connect_opencode_go)},
  };
}

}  // namespace zelto::provider_api
