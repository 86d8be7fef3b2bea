/*
 * Probes a user-supplied model server and stores it as a custom provider. Listing models and
 * connecting share the same steps: clean the texts, check the API and base URL, then probe with
 * the key. Listing stops there and stores nothing. Connecting also checks the name, settles the
 * model list, saves the credentials and answers with the provider statuses read after the save.
 * The credentials lock is taken for short reads only and is not held across the probe.
 */
#include "runner/src/api/provider_api/provider_custom_methods.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/credentials/custom_providers.hpp"
#include "runner/src/state/credentials/key_probes.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/records/roster/provider_rows.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::provider_api {
namespace {

// The error text in providers_connect_custom spells this number out, so the two must change
// together.
constexpr std::size_t name_limit = 40;

// Compares with the names that custom_api_name gives, so the spellings are not repeated here. An
// API added to the enum is refused until it joins this list.
std::optional<roster::CustomApi> custom_api_from_text(std::string_view text) {
  for (roster::CustomApi api : {roster::CustomApi::chat_completions, roster::CustomApi::responses,
                                roster::CustomApi::messages}) {
    if (roster::custom_api_name(api) == text) return api;
  }
  return std::nullopt;
}

// White space around the name is ignored, but the rest must match exactly. Empty text is an
// unknown API too.
Result<roster::CustomApi> read_custom_api(std::string_view text) {
  const std::string trimmed(text::trim_unicode(text));
  if (auto api = custom_api_from_text(trimmed)) return *api;
  return fail("Unknown API " + trimmed);
}

roster::CustomModel model_of(const credentials::ProbedModel& probed) {
  return roster::CustomModel{probed.id, probed.name, probed.context_window, probed.max_output, probed.images};
}

std::vector<roster::CustomModel> chat_models(const std::vector<credentials::ProbedModel>& listed) {
  std::vector<roster::CustomModel> models;
  for (const credentials::ProbedModel& probed : listed) {
    // Entries the probe marks as not for chat are left out. This applies to lists taken from the
    // server, not to ids the user typed.
    if (!probed.not_chat) models.push_back(model_of(probed));
  }
  return models;
}

// Trimmed, blanks dropped, later copies of an id dropped.
std::vector<std::string> clean_model_ids(const json::Value& params) {
  // Keeps the order of first appearance: [" a ", "b", 5, "", "a"] gives ["a", "b"]. A missing or
  // non-array `models` gives an empty list, which makes the caller fall back to the server's own
  // list.
  std::vector<std::string> ids;
  const json::Value* list = params.is_object() ? params.find("models") : nullptr;
  if (list == nullptr || !list->is_array()) return ids;
  for (const json::Value& entry : list->as_array()) {
    if (!entry.is_string()) continue;
    std::string id(text::trim_unicode(entry.as_string()));
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
  }
  return ids;
}

// The given ids, each filled from the probed entry with exactly that id.
std::vector<roster::CustomModel> enrich_model_ids(const std::vector<std::string>& ids,
                                                  const std::optional<std::vector<credentials::ProbedModel>>& listed) {
  std::vector<roster::CustomModel> models;
  for (const std::string& id : ids) {
    // An id the server does not list is kept, with its other fields unset, so users can add models
    // that the probe did not report.
    roster::CustomModel model{id, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (listed) {
      for (const credentials::ProbedModel& probed : *listed) {
        if (probed.id == id) {
          model = model_of(probed);
          break;
        }
      }
    }
    models.push_back(std::move(model));
  }
  return models;
}

}  // namespace

Task<Result<json::Value>> providers_list_models(app::App& app, json::Value params) {
  std::string name(text::trim_unicode(api_params::string_or_empty_param(params, "name")));
  // The probe is given a name for the server, so an unnamed one gets this wording. Connecting
  // refuses an empty name instead.
  if (name.empty()) name = "The server";
  auto api = read_custom_api(api_params::string_or_empty_param(params, "api"));
  if (!api.ok()) co_return fail(std::move(api).error());
  auto base = credentials::clean_custom_base_url(*api, api_params::string_or_empty_param(params, "base_url"));
  if (!base.ok()) co_return fail(std::move(base).error());
  const std::string key(text::trim_unicode(api_params::string_or_empty_param(params, "api_key")));
  auto probe = co_await credentials::probe_provider_key(*app.http_client, name, *base, key, *api);
  if (!probe.ok()) co_return fail(std::move(probe).error());

  json::Object reply;
  // Tells apart a server that publishes no list (`listed` false) from one whose list has no chat
  // models (`listed` true); `models` is empty in both cases.
  reply.set("listed", json::Value(probe->models.has_value()));
  reply.set("models", json::to_value(probe->models ? chat_models(*probe->models) : std::vector<roster::CustomModel>{}));
  co_return json::Value(std::move(reply));
}

// Adds a custom provider, or replaces the one named by `kind`. Every check on the parameters comes
// before the probe, and nothing is stored unless the probe succeeds and a model list is settled.
Task<Result<json::Value>> providers_connect_custom(app::App& app, json::Value params) {
  const std::optional<std::string> kind = api_params::optional_string_param(params, "kind");
  const std::string name(text::trim_unicode(api_params::string_or_empty_param(params, "name")));
  if (name.empty()) co_return fail("Name the provider");
  // The prefix is shorter than the name only if the limit cut something off, so a name exactly at
  // the limit passes.
  if (text::utf8_prefix_length(name, name_limit) < name.size()) co_return fail("Keep the name under 40 characters");
  // Unlike in providers_list_models, a missing `api` has a default here.
  auto api = read_custom_api(api_params::optional_string_param(params, "api").value_or("chat-completions"));
  if (!api.ok()) co_return fail(std::move(api).error());
  auto base = credentials::clean_custom_base_url(*api, api_params::string_or_empty_param(params, "base_url"));
  if (!base.ok()) co_return fail(std::move(base).error());
  const std::string key(text::trim_unicode(api_params::string_or_empty_param(params, "api_key")));
  const std::vector<std::string> ids = clean_model_ids(params);
  if (kind && !credentials::is_custom_provider_id(*kind)) co_return fail(*kind + " is not a custom provider");
  const bool clash = app.credentials.record.with_lock([&](const credentials::Credentials& c) {
    // When editing, the provider's own id goes into the check, so that its present name can be
    // told apart from another provider's.
    const std::optional<std::string_view> own = kind ? std::optional<std::string_view>(*kind) : std::nullopt;
    return roster::provider_name_clashes(credentials::provider_row_inputs(c), own, name);
  });
  if (clash) co_return fail("A provider named " + name + " exists already");

  auto probe = co_await credentials::probe_provider_key(*app.http_client, name, *base, key, *api);
  if (!probe.ok()) co_return fail(std::move(probe).error());
  std::vector<roster::CustomModel> models;
  // Ids from the user decide the list, and the probe only fills in their details, so a server
  // without a list is accepted. Without such ids the server's list is the only source and must
  // hold a chat model.
  if (!ids.empty()) {
    models = enrich_model_ids(ids, probe->models);
  } else if (!probe->models) {
    co_return fail(name + " publishes no model list. Add the model ids yourself.");
  } else {
    models = chat_models(*probe->models);
    // Also reached when the server lists models but none of them is for chat.
    if (models.empty()) co_return fail(name + " lists no models. Add the model ids yourself.");
  }

  const auto now = static_cast<std::int64_t>(app.clock.wall_seconds());
  // Looks at the record afresh, since it may have changed during the probe. An edit keeps the
  // first creation time: stored at 100 and edited at 500, it stays 100. A provider not found under
  // the id gets `now`.
  const auto [id, created_at] = app.credentials.record.with_lock([&](const credentials::Credentials& c) {
    std::string id = kind ? *kind : credentials::make_custom_provider_id(c, name);
    const auto stored = c.custom.find(id);
    return std::pair(id, stored == c.custom.end() ? now : stored->second.created_at);
  });
  credentials::CustomProvider provider{name, *api, *base, key, std::move(models), created_at};
  // The lambda captures locals by reference, which works because they live in this coroutine's
  // frame until the awaited save has finished.
  const Status saved = co_await run_blocking([&] { return credentials::update_credentials(app, id, std::move(provider)); });
  if (!saved.ok()) co_return fail(saved.error());

  const auto statuses = app.credentials.record.with_lock(
      [&](const credentials::Credentials& c) { return credentials::credentials_service(app).list_provider_statuses(c); });
  json::Object reply;
  reply.set("kind", json::Value(id));
  reply.set("providers", json::to_value(statuses));
  co_return json::Value(std::move(reply));
}

std::vector<local_api::MethodEntry> provider_custom_methods() {
  // Each handler is a coroutine of its own so that the call, and the App it
  // holds, live until the method has finished.
  return {
      {"providers.list_models",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         co_return co_await providers_list_models(*call.app, std::move(call.params));
       }},
      {"providers.connect_custom",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         co_return co_await providers_connect_custom(*call.app, std::move(call.params));
       }},
  };
}

}  // namespace zelto::provider_api
