/*
 * Connects the built-in key providers and reads a stored key back for the local API. Both connect
 * methods go through connect_key_provider, which checks the input, tries the key with the
 * provider, stores it only after a 2xx answer and replies with the provider list read afresh. The
 * credentials are shared state read under their lock, and no lock is taken here around the network
 * call. The registered handlers just unpack the call and pass its App and parameters on.
 */
#include "cli/src/provider_api/provider_key_methods.hpp"

#include "cli/src/app/app.hpp"
#include "agent/src/text/white_space.hpp"
#include "cli/src/app/identity_state.hpp"
#include "cli/src/credentials/credentials.hpp"
#include "cli/src/credentials/custom_providers.hpp"
#include "cli/src/credentials/key_probes.hpp"
#include "cli/src/credentials/provider_models.hpp"
#include "cli/src/provider_api/provider_custom_methods.hpp"

namespace zelto::provider_api {
namespace {

// Absent, empty and not a string all count as not given, so a base_url of the wrong type is
// ignored rather than refused.
std::optional<std::string> optional_text(const json::Value& params, std::string_view name) {
  const json::Value* value = params.is_object() ? params.find(name) : nullptr;
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

// The statuses are taken out under the lock and turned into JSON after it is released.
json::Value providers_reply(app::App& app) {
  const auto statuses = app.credentials.with_lock(
      [&](const credentials::Credentials& c) { return app.credentials_service->list_provider_statuses(c); });
  json::Object reply;
  reply.set("providers", json::to_value(statuses));
  return json::Value(std::move(reply));
}

// What differs between the built-in providers. The views point at string literals, so copies of
// this struct stay valid across suspensions.
struct KeyConnection {
  std::string_view id;
  std::string_view name;
  // Names the variable that gives the probe's base URL when the call has none.
  std::string_view base_variable;
  // Shown when the key is blank.
  std::string_view paste_text;
};

// `params` is a reference, so the caller must keep it alive until this task ends; both callers own
// theirs as a by-value parameter and await at once.
Task<Result<json::Value>> connect_key_provider(app::App& app, const json::Value& params, KeyConnection provider,
                                               std::string default_base) {
  auto key_text = required_text(params, "api_key");
  if (!key_text.ok()) co_return fail(std::move(key_text).error());
  const std::optional<std::string> base_text = optional_text(params, "base_url");
  const std::string key(text::trim_unicode(*key_text));
  // Catches a key of white space only, such as "  ", which required_text lets through; an empty or
  // missing one has already failed as "missing api_key".
  if (key.empty()) co_return fail(std::string(provider.paste_text));
  auto base_url = credentials::normalize_base_url(base_text);
  if (!base_url.ok()) co_return fail(std::move(base_url).error());
  const agent::EnvironmentReader environment = [&app](std::string_view name) {
    return app.variable(std::string(name).c_str());
  };
  // The call's own base_url wins, then the environment variable, then the built-in default.
  const std::string probe_base = base_url->value_or(
      credentials::env_base_url(environment, provider.base_variable).value_or(default_base));
  http::HttpRequest request = provider.id == "deepseek" ? credentials::deepseek_key_probe(probe_base, key)
                                                        : credentials::anthropic_key_probe(probe_base, key);
  const auto refused = co_await credentials::read_key_probe_reply(*app.http_client, std::move(request), provider.name);
  // A time-out or a server error refuses as well, so a key that could not be checked is never
  // stored by this function.
  if (refused) co_return fail(*refused);
  const auto now = static_cast<std::int64_t>(app.clock.wall_seconds());
  // Stores *base_url rather than probe_base: a base that came from the environment or the default
  // serves the probe and is not written into the credential.
  const Status stored =
      app::store_api_key_credential(app, provider.id, credentials::ApiKeyCredential{key, *base_url, now});
  if (!stored.ok()) co_return fail(stored.error());
  co_return providers_reply(app);
}

}  // namespace

// Parameters that are not an object count as missing the field. The text comes back untrimmed, so
// callers that mind white space must trim it.
Result<std::string> required_text(const json::Value& params, std::string_view name) {
  const json::Value* value = params.is_object() ? params.find(name) : nullptr;
  if (value == nullptr || !value->is_string() || value->as_string().empty()) {
    return fail("missing " + std::string(name));
  }
  return value->as_string();
}

Result<ApiKeyReply> providers_api_key(app::App& app, const json::Value& params) {
  const std::string kind = ZELTO_TRY(required_text(params, "kind"));
  // Custom ids are looked up in their own map and never fall through to the built-in fields, so an
  // unknown one gets its own error.
  return app.credentials.with_lock([&](const credentials::Credentials& c) -> Result<ApiKeyReply> {
    if (credentials::is_custom_provider_id(kind)) {
      const auto found = c.custom.find(kind);
      if (found == c.custom.end()) return fail(std::string(unknown_provider_text));
      return ApiKeyReply{found->second.api_key, found->second.base_url};
    }
    // Two levels of absence: a null pointer means this kind has no key field and is an error,
    // while an empty optional behind it means no key is stored and gives a default reply.
    const std::optional<credentials::ApiKeyCredential>* field = credentials::api_key_field(c, kind);
    if (field == nullptr) return fail(std::string(not_an_api_key_provider_text));
    if (!*field) return ApiKeyReply{};
    return ApiKeyReply{(*field)->api_key, (*field)->base_url};
  });
}

Task<Result<json::Value>> providers_connect_deepseek(app::App& app, json::Value params,
                                                     app::ProviderEndpoints endpoints) {
  const KeyConnection provider{"deepseek", "DeepSeek", "ZELTO_DEEPSEEK_BASE_URL", "Paste a DeepSeek API key"};
  co_return co_await connect_key_provider(app, params, provider, endpoints.deepseek);
}

Task<Result<json::Value>> providers_connect_anthropic(app::App& app, json::Value params,
                                                      app::ProviderEndpoints endpoints) {
  const KeyConnection provider{"anthropic", "Anthropic", "ZELTO_ANTHROPIC_BASE_URL", "Paste an Anthropic API key"};
  co_return co_await connect_key_provider(app, params, provider, endpoints.anthropic);
}

void register_provider_key_methods(local_api::MethodRegistry& registry, app::ProviderEndpoints endpoints) {
  // Each handler is a coroutine of its own so that the call, and the App it
  // holds, live until the method has finished.
  registry.add("providers.connect_deepseek", [endpoints](local_api::MethodCall call) -> Task<Result<json::Value>> {
    // Captures live in the closure, not in the coroutine's frame, so the frame takes its own copy
    // and can move from it.
    app::ProviderEndpoints own = endpoints;
    co_return co_await providers_connect_deepseek(*call.app, std::move(call.params), std::move(own));
  });
  registry.add("providers.connect_anthropic", [endpoints](local_api::MethodCall call) -> Task<Result<json::Value>> {
    app::ProviderEndpoints own = endpoints;
    co_return co_await providers_connect_anthropic(*call.app, std::move(call.params), std::move(own));
  });
  registry.add("providers.list_models", [](local_api::MethodCall call) -> Task<Result<json::Value>> {
    co_return co_await providers_list_models(*call.app, std::move(call.params));
  });
  registry.add("providers.connect_custom", [](local_api::MethodCall call) -> Task<Result<json::Value>> {
    co_return co_await providers_connect_custom(*call.app, std::move(call.params));
  });
  registry.add("providers.api_key", [](local_api::MethodCall call) -> Task<Result<json::Value>> {
    auto reply = providers_api_key(*call.app, call.params);
    if (!reply.ok()) co_return fail(std::move(reply).error());
    co_return json::to_value(*reply);
  });
}

}  // namespace zelto::provider_api
