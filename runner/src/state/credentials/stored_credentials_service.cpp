/*
 * Builds the chat provider for a provider id and model out of stored credentials, and answers the
 * listing questions by handing the current catalog to shared functions. build_model_provider
 * follows one of three paths: a custom provider, a signed-in account or an API key, the last split
 * again by wire for OpenCode. Each path checks the credential, settles the model, creates an
 * adapter and lets finish set the thinking level and HTTP client before it is shared. That method
 * reads credentials from the app's room under its lock, while the listing methods use the
 * Credentials they are given.
 */
#include "runner/src/state/credentials/stored_credentials_service.hpp"

#include <utility>

#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"
#include "agent/src/providers/grok/grok_provider.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/src/providers/responses/responses_provider.hpp"
#include "base/src/base/user_agent.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/credentials/credential_token_sources.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/records/roster/provider_rows.hpp"

namespace zelto::credentials {
namespace {

// OpenCode wants to know its client (program_user_agent) and the session a
// request belongs to.
constexpr std::string_view opencode_session_header = "x-opencode-session";
// A messages server's output limit when the model names its own, and when not.
constexpr std::uint64_t messages_output_limit = 32000;
// Used for a custom messages model whose entry has max_output 0, so neither the stored model nor
// the catalog gave a figure. OpenCode models on the messages wire take the larger value without
// such a test.
constexpr std::uint64_t messages_output_fallback = 16384;

// Wraps the adapter of whichever wire was chosen and answers as that adapter does; only stream
// adds something, the session header. This way the three wires need no OpenCode code of their own.
class OpenCodeProvider final : public agent::Provider {
 public:
  explicit OpenCodeProvider(std::shared_ptr<agent::Provider> inner) : inner_(std::move(inner)) {}

  std::string_view provider_id() const override { return inner_->provider_id(); }
  std::string_view model_id() const override { return inner_->model_id(); }
  bool supports_images() const override { return inner_->supports_images(); }
  std::shared_ptr<const models::RawModel> model_info() const override { return inner_->model_info(); }

  // The request is taken by value, so the header goes into this call's own copy. The coroutine
  // reaches inner_ through this, so the provider has to stay alive until the call completes.
  Task<agent::AssistantEventStream> stream(agent::StreamRequest request, CancellationToken token) const override {
    // The user agent is the adapter's own setting, so it is sent once.
    if (request.options.session_id) {
      // Replaces a header of the same name if the request already has one. A request without a
      // session id goes out without this addition.
      request.options.headers[std::string(opencode_session_header)] = *request.options.session_id;
    }
    co_return co_await inner_->stream(std::move(request), token);
  }

 private:
  std::shared_ptr<agent::Provider> inner_;
};

std::string not_connected(std::string_view name) { return std::string(name) + " is not connected"; }

roster::ProviderRowInputs rows_of(const credentials::Credentials& c) { return credentials::provider_row_inputs(c); }

// A custom provider's model as the catalog would list it: the stored
// model's facts first, then the catalog's model of that id, so its chats
// have a context window to compact by.
std::shared_ptr<const models::RawModel> custom_model_entry(const credentials::CustomProvider& custom,
                                                           const models::Catalog& catalog, std::string_view provider,
                                                           std::string_view model) {
  const roster::CustomModel* stored = nullptr;
  for (const roster::CustomModel& candidate : custom.models) {
    if (candidate.id == model) stored = &candidate;
  }
  const models::RawModel* known = catalog.find_model_by_id(model);
  // A new entry is filled because known points into the shared catalog, which must not change. The
  // values are copied, so the adapter does not depend on that catalog afterwards.
  auto entry = std::make_shared<models::RawModel>();
  // The custom provider's id is kept even when the facts below come from a model the catalog lists
  // under another provider.
  entry->provider = std::string(provider);
  entry->id = std::string(model);
  entry->name = stored && stored->name ? *stored->name : known ? known->name : std::string(model);
  // A model the catalog lacks is given low, medium and high. A known model keeps its own list,
  // even an empty one.
  entry->levels = known ? known->levels
                        : std::vector<models::ThinkingLevel>{models::ThinkingLevel::low, models::ThinkingLevel::medium,
                                                             models::ThinkingLevel::high};
  // The stored figure wins: 32768 stored against 200000 in the catalog gives 32768. With neither,
  // the 0 stands for unknown, and build_model_provider reads a max_output of 0 that way.
  entry->context_window = stored && stored->context_window ? *stored->context_window : known ? known->context_window : 0;
  entry->max_output = stored && stored->max_output ? *stored->max_output : known ? known->max_output : 0;
  // For an unknown model the API kind decides: budget for messages, effort for the other two.
  entry->thinking = known ? known->thinking
                          : custom.api == roster::CustomApi::messages ? models::ThinkingMode::budget
                                                                      : models::ThinkingMode::effort;
  entry->reasoning = known && known->reasoning;
  // A stored false beats a true in the catalog; the catalog is asked only when the stored model
  // has no flag.
  entry->images = stored && stored->images ? *stored->images : known && known->images;
  return entry;
}

// The setters are called while the adapter still has its concrete type; afterwards callers see
// only a shared agent::Provider. The adapter is taken by value and moved into shared ownership, so
// nobody else holds the configured object.
template <class Adapter>
std::shared_ptr<agent::Provider> finish(Adapter adapter, std::optional<models::ThinkingLevel> thinking,
                                        const std::shared_ptr<http::HttpClient>& client) {
  adapter.set_thinking_level(thinking);
  // Without a client from the app, the adapter's own setting is left alone.
  if (client) adapter.set_http_client(client);
  return std::make_shared<Adapter>(std::move(adapter));
}

}  // namespace

// These addresses are the last resort, after the credential's own base URL and the environment
// variable. The OpenCode ones carry no "/v1", because the build adds it for the wires that need
// it.
ProviderEndpoints default_provider_endpoints() {
  return ProviderEndpoints{std::string(agent::kDeepSeekApiRoot), std::string(agent::kAnthropicApiRoot),
                           "https://opencode.ai/zen", "https://opencode.ai/zen/go"};
}

StoredCredentialsService::StoredCredentialsService(const plugin_host::CatalogSource& catalog, agent::EnvironmentReader environment,
                                                   ProviderEndpoints endpoints, agent::SignInSettings signin)
    : catalog_(catalog),
      environment_(std::move(environment)),
      endpoints_(std::move(endpoints)),
      signin_(std::move(signin)) {}

std::vector<std::string> StoredCredentialsService::list_provider_ids(const credentials::Credentials& c) const {
  return roster::list_provider_ids(rows_of(c));
}

std::string StoredCredentialsService::provider_display_name(const credentials::Credentials& c,
                                                            std::string_view provider) const {
  return roster::provider_display_name(rows_of(c), provider);
}

std::vector<roster::ProviderStatus> StoredCredentialsService::list_provider_statuses(
    const credentials::Credentials& c) const {
  return roster::build_provider_statuses(rows_of(c), *catalog_.current());
}

std::vector<ProviderModel> StoredCredentialsService::list_provider_models(const credentials::Credentials& c,
                                                                          std::string_view provider) const {
  // The choices hold copies of the ids, names and levels, so they stay valid when the catalog is
  // replaced.
  return credentials::list_provider_models(c, *catalog_.current(), provider);
}

std::optional<std::string> StoredCredentialsService::default_model_for_provider(const credentials::Credentials& c,
                                                                                std::string_view provider) const {
  return credentials::default_model_for_provider(c, *catalog_.current(), environment_, provider);
}

bool StoredCredentialsService::model_accepts_images(const credentials::Credentials& c, std::string_view provider,
                                                    std::string_view model) const {
  return credentials::model_accepts_images(c, *catalog_.current(), provider, model);
}

Result<std::shared_ptr<agent::Provider>> StoredCredentialsService::build_model_provider(
    app::App& app, std::string_view provider, std::string_view model_text, std::optional<models::ThinkingLevel> thinking) {
  // Taken once and used to the end, so the default model, the image answer and the wire all come
  // from the same catalog.
  const auto catalog = catalog_.current();
  // Blank text becomes empty here, which means "use the default" on all the paths below.
  const std::string given(text::trim_unicode(model_text));

  if (credentials::is_custom_provider_id(provider)) {
    // The whole build runs under the lock because custom is a reference into the record and its
    // address, key and models are read until the adapter exists. The helpers called here take c
    // and do not go back to the room.
    return credentials::room(app).record.with_lock(
        [&](const credentials::Credentials& c) -> Result<std::shared_ptr<agent::Provider>> {
          const auto found = c.custom.find(std::string(provider));
          if (found == c.custom.end()) return fail(not_connected(provider_display_name(c, provider)));
          const credentials::CustomProvider& custom = found->second;
          // A given model need not be among the stored ones. It is passed on as it is, and
          // custom_model_entry fills its facts from the catalog or the defaults.
          std::string model = given;
          if (model.empty()) {
            if (custom.models.empty()) return fail(custom.name + " has no models");
            model = custom.models.front().id;
          }
          // This and the entry below need the final model id, so they come after the default has
          // been filled in.
          const bool images = credentials::model_accepts_images(c, *catalog, provider, model);
          const auto entry = custom_model_entry(custom, *catalog, provider, model);
          switch (custom.api) {
            case roster::CustomApi::chat_completions: {
              auto adapter = agent::new_openai_compat_provider(provider, custom.base_url, custom.api_key, model);
              adapter.set_catalog_model(entry);
              adapter.set_prompt_cache(false);
              adapter.set_supports_images(images);
              return finish(std::move(adapter), thinking, app::http_client(app));
            }
            case roster::CustomApi::responses: {
              auto adapter = agent::new_responses_provider(provider, custom.base_url, custom.api_key, model);
              adapter.set_catalog_model(entry);
              adapter.set_supports_images(images);
              return finish(std::move(adapter), thinking, app::http_client(app));
            }
            case roster::CustomApi::messages: {
              auto adapter = agent::new_anthropic_compatible_provider(provider, custom.base_url, custom.api_key, model);
              adapter.set_catalog_model(entry);
              // Only the presence of a figure matters for this choice; the figure itself reaches
              // the adapter through the catalog entry set above.
              adapter.set_default_max_tokens(entry->max_output != 0 ? messages_output_limit
                                                                    : messages_output_fallback);
              adapter.set_eager_input(false);
              adapter.set_supports_images(images);
              return finish(std::move(adapter), thinking, app::http_client(app));
            }
          }
          // Reached only if api holds none of the three values handled above.
          return fail("Unknown provider " + std::string(provider));
        });
  }

  const bool key_provider =
      provider == "deepseek" || provider == "anthropic" || provider == "opencode" || provider == "opencode-go";
  // Unknown ids are turned away before any credential is read. The code below relies on this when
  // it takes the built-in display name without testing it and when it treats the remaining ids by
  // elimination.
  if (!key_provider && provider != "chatgpt" && provider != "grok") {
    return fail("Unknown provider " + std::string(provider));
  }
  if (!key_provider) {
    const bool grok = provider == "grok";
    // Only a yes or no leaves the lock. The adapter is given a token source made from the app, not
    // a token copied out here.
    const bool signed_in = credentials::room(app).record.with_lock([&](const credentials::Credentials& c) {
      return grok ? c.grok.has_value() : c.chatgpt.has_value();
    });
    if (!signed_in) return fail(not_connected(*roster::builtin_provider_display_name(provider)));
    std::string model = given;
    if (model.empty()) {
      // Empty credentials are enough, since the default of a built-in provider comes from the
      // environment and the catalog. This saves taking the record's lock again.
      model = credentials::default_model_for_provider(credentials::Credentials{}, *catalog, environment_, provider)
                  .value_or("");
    }
    // An empty model is passed as none, not as an empty id. The view points into model, which
    // therefore must not change before the adapter has been made.
    const std::optional<std::string_view> model_id =
        model.empty() ? std::nullopt : std::optional<std::string_view>(model);
    if (grok) {
      auto adapter = agent::new_grok_provider(std::make_shared<GrokTokenSource>(app), model_id, signin_);
      // Without the variable the adapter keeps the address it was created with. The ChatGPT branch
      // has no such override.
      if (auto base = credentials::env_base_url(environment_, "ZELTO_GROK_BASE_URL")) {
        adapter = std::move(adapter).with_base_url(*base);
      }
      return finish(std::move(adapter), thinking, app::http_client(app));
    }
    auto adapter = agent::new_chatgpt_provider(model_id, std::make_shared<ChatGptTokenSource>(app), signin_);
    return finish(std::move(adapter), thinking, app::http_client(app));
  }

  // The lock covers just this lookup, and the rest of the build works from its result, unlike the
  // custom path, which builds under the lock.
  const auto credential = credentials::room(app).record.with_lock(
      [&](const credentials::Credentials& c) { return credentials::api_key_credential(c, provider); });
  if (!credential) return fail(not_connected(*roster::builtin_provider_display_name(provider)));

  std::string model = given;
  if (model.empty()) {
    model = credentials::default_model_for_provider(credentials::Credentials{}, *catalog, environment_, provider)
                .value_or("");
  }

  if (provider == "deepseek") {
    // The credential's own base URL comes first, then the variable, then the configured endpoint.
    // The Anthropic and OpenCode branches keep the same order.
    const std::string base = credential->base_url.value_or(
        credentials::env_base_url(environment_, "ZELTO_DEEPSEEK_BASE_URL").value_or(endpoints_.deepseek));
    auto adapter = agent::new_deepseek_provider(credential->api_key, model)
                       .with_base_url(credentials::deepseek_anthropic_url(base));
    return finish(std::move(adapter), thinking, app::http_client(app));
  }
  if (provider == "anthropic") {
    const std::string base = credential->base_url.value_or(
        credentials::env_base_url(environment_, "ZELTO_ANTHROPIC_BASE_URL").value_or(endpoints_.anthropic));
    auto adapter = agent::new_anthropic_provider(credential->api_key, model).with_base_url(base);
    return finish(std::move(adapter), thinking, app::http_client(app));
  }

  // The other ids have returned by now, so whatever is not "opencode" is "opencode-go".
  const bool zen = provider == "opencode";
  const std::string base = credentials::opencode_base(credential->base_url.value_or(
      credentials::env_base_url(environment_, zen ? "ZELTO_OPENCODE_BASE_URL" : "ZELTO_OPENCODE_GO_BASE_URL")
          .value_or(zen ? endpoints_.opencode : endpoints_.opencode_go)));
  // A model family without a supported wire ends the build here, before an adapter is made.
  const credentials::OpenCodeWire wire = ZELTO_TRY(credentials::opencode_wire(*catalog, provider, model));
  const bool images = credentials::builtin_model_accepts_images(*catalog, provider, model);
  // Generic because the factories return different adapter types while the settings are the same.
  // It captures local variables by reference, so it must not outlive this call.
  auto opencode_adapter = [&](auto adapter) {
    adapter.set_supports_images(images);
    adapter.set_user_agent(std::string(program_user_agent));
    return finish(std::move(adapter), thinking, app::http_client(app));
  };
  std::shared_ptr<agent::Provider> inner;
  switch (wire) {
    case credentials::OpenCodeWire::messages: {
      // The messages adapter gets the bare base; the other two wires get it with "/v1" added.
      auto adapter = agent::new_anthropic_compatible_provider(provider, base, credential->api_key, model);
      adapter.set_default_max_tokens(messages_output_limit);
      adapter.set_eager_input(false);
      inner = opencode_adapter(std::move(adapter));
      break;
    }
    case credentials::OpenCodeWire::chat_completions:
      inner = opencode_adapter(agent::new_openai_compat_provider(provider, base + "/v1", credential->api_key, model));
      break;
    case credentials::OpenCodeWire::responses:
      inner = opencode_adapter(agent::new_responses_provider(provider, base + "/v1", credential->api_key, model));
      break;
  }
  // The wrapper goes on last, around the finished adapter, so the session header is added
  // whichever wire was chosen.
  return std::shared_ptr<agent::Provider>(std::make_shared<OpenCodeProvider>(std::move(inner)));
}

}  // namespace zelto::credentials
