/*
 * Answers a local API request about the gateway account by picking a coroutine by the method's
 * exact name. Before that it opens the shared SAP state and starts its background sync. Signing in
 * and selecting an organization ask the gateway first, change `stored` under its lock, save it,
 * then register the device. Errors from the operations pass through `mapped`, while parameter
 * errors and unknown names skip it.
 */
#include "runner/src/api/sap_api/sap_methods.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/api/sap_api/connection_methods.hpp"
#include "runner/src/sap/device_registration.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/sap_status.hpp"
#include "runner/src/sap/sap_sync.hpp"
#include "runner/src/sap/sap_systems.hpp"
#include "runner/src/sap/tunnel/tunnel_requests.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/lead_bot.hpp"

namespace zelto::sap_api {
namespace {

namespace fn = sap::gateway_function;
using Reply = Result<json::Value>;

// Sent both when asking for a code and when redeeming it, so the two steps name the same provider.
constexpr std::string_view sign_in_provider = "email-code";

// An operation's error as the reply shows it.
Reply mapped(Reply reply) {
  if (reply.ok()) return reply;
  return fail(sap::map_sign_in_error(reply.error()));
}

// The lambda holds `sap` by reference and lives in this coroutine's frame, so the caller must keep
// the state alive until the save has ended.
Task<Status> save_off_the_workers(sap::SapState& sap) {
  auto save = [&sap] { return sap::save_sap_state(sap); };
  Status saved = co_await run_blocking(save);
  co_return saved;
}

// Both sign-in steps use the same gateway action, and the presence of `code` tells them apart.
// Without one the arguments are {"params":{"email":...},"provider":"email-code"}; the key is left
// out rather than sent as null.
json::Value sign_in_arguments(const std::string& email, const std::optional<std::string>& code) {
  json::Object params;
  params.set("email", json::Value(email));
  if (code) params.set("code", json::Value(*code));
  json::Object args;
  args.set("params", json::Value(std::move(params)));
  args.set("provider", json::Value(std::string(sign_in_provider)));
  return json::Value(std::move(args));
}

json::Value empty_object() { return json::Value(json::Object{}); }

Task<Reply> status(sap::SapState& sap, app::App& app) {
  json::Value built = co_await sap::build_sap_status(sap, app);
  co_return built;
}

// Counts as started only when the gateway answers a JSON true: a missing `started`, a false or the
// string "true" all give the "no code was sent" error. Nothing is stored at this step.
Task<Reply> sign_in_start(sap::SapState& sap, std::string email) {
  const json::Value args = sign_in_arguments(email, std::nullopt);
  auto answer = co_await sap.gateway.post_backend_request(fn::action, fn::sign_in, args, std::nullopt);
  if (!answer.ok()) co_return fail(std::move(answer).error());
  const json::Value* started = answer->find("started");
  if (!started || !started->is_bool() || !started->as_bool()) {
    co_return fail(sap::answered_error(std::string(no_code_sent_text)));
  }
  co_return empty_object();
}

// The stored organization while the person's list still holds it (under
// its listed name), else the gateway's current one.
Task<Result<sap::Organization>> choose_organization(sap::SapState& sap) {
  // Copied out so that the lock is not held across the awaits below.
  const std::optional<sap::Organization> stored =
      sap.stored.with_lock([](const sap::Stored& s) { return s.organization; });
  auto listed = co_await sap::fetch_sap_viewer(sap);
  // A failed listing is not an error here; it leads to the gateway's current organization, just as
  // a stored one that is no longer listed does.
  if (stored && listed.ok()) {
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const sap::Organization& o) { return o.id == stored->id; });
    // Returns the listed entry, not the stored one. If "o1" was stored as "Old" and is now listed
    // as "New", the result carries "New".
    if (found != listed->end()) co_return *found;
  }
  json::Value no_arguments = empty_object();
  auto current =
      co_await sap.gateway.call_backend_function(fn::query, fn::current_organization, std::move(no_arguments));
  if (!current.ok()) co_return fail(std::move(current).error());
  const json::Value* id = current->find("id");
  // Only the id is required; a missing or non-string name becomes an empty one.
  if (!id || !id->is_string()) co_return fail(std::string(no_organization_text));
  const json::Value* name = current->find("name");
  co_return sap::Organization{id->as_string(), name && name->is_string() ? name->as_string() : std::string()};
}

// Does nothing when a machine record is already held, so a repeated sign-in keeps the existing
// identity.
Task<Status> ensure_identity(app::App& app) {
  if (identity::holds_machine_record(app)) co_return Status{};
  auto create = [&app] { return identity::create_identity(app, std::nullopt, identity::roster_add_bot()); };
  auto created = co_await run_blocking(create);
  if (!created.ok()) co_return fail(std::move(created).error());
  co_return Status{};
}

// Each step returns at its first error and earlier steps are not undone: when registering the
// device fails, the tokens, e-mail and organization are already stored. Running it again with a
// new code goes through all the steps afresh.
Task<Reply> sign_in_finish(sap::SapState& sap, app::App& app, std::string email, std::string code) {
  const json::Value args = sign_in_arguments(email, code);
  auto answer = co_await sap.gateway.post_backend_request(fn::action, fn::sign_in, args, std::nullopt);
  if (!answer.ok()) co_return fail(std::move(answer).error());
  const json::Value* tokens = answer->find("tokens");
  // The tokens are stored before the organization is chosen, because those gateway calls are
  // handed no token of their own. Without `tokens` in the answer a default value is passed, and
  // store_gateway_tokens decides whether that is an error.
  ZELTO_CO_TRY_STATUS(sap.gateway.store_gateway_tokens(tokens ? *tokens : json::Value()));
  ZELTO_CO_TRY(sap::Organization organization, co_await choose_organization(sap));
  sap.stored.with_lock([&](sap::Stored& s) {
    s.email = email;
    // Copied rather than moved, since registration below still needs the id.
    s.organization = organization;
  });
  ZELTO_CO_TRY_STATUS(co_await save_off_the_workers(sap));
  ZELTO_CO_TRY_STATUS(co_await ensure_identity(app));
  ZELTO_CO_TRY_STATUS(co_await sap::register_sap_device(sap, app, organization.id));
  co_return co_await status(sap, app);
}

Task<Reply> sign_out(sap::SapState& sap, app::App& app) {
  // Without an access token there is no gateway call, and the local sign-out goes ahead all the
  // same.
  if (std::optional<std::string> token = sap.gateway.access_token()) {
    const json::Value args = empty_object();
    // Signing out here does not wait on the gateway agreeing.
    (void)co_await sap.gateway.post_backend_request(fn::action, fn::sign_out, args, std::move(token));
  }
  sap.gateway.remove_gateway_refresh_token();
  // Builds a fresh record and carries over the connections alone, so e-mail and organization are
  // dropped. A field added to Stored is therefore cleared at sign-out unless it is moved across
  // here too.
  sap.stored.with_lock([](sap::Stored& s) {
    sap::Stored fresh;
    fresh.connections = std::move(s.connections);
    s = std::move(fresh);
  });
  // The bridge is no longer this computer's: its tunnels end with it.
  tunnel::end_revoked_tunnels(sap);
  // If saving fails, the error is returned and no status is published, though memory is already
  // signed out.
  ZELTO_CO_TRY_STATUS(co_await save_off_the_workers(sap));
  co_await sap::publish_sap_status(sap, app);
  co_return empty_object();
}

Task<Reply> list_organizations(sap::SapState& sap) {
  ZELTO_CO_TRY(auto organizations, co_await sap::fetch_sap_viewer(sap));
  // Read after the fetch, so a selection made while waiting is seen. The id is not compared with
  // the list, and null means that no organization is stored.
  const std::optional<std::string> selected = sap.stored.with_lock([](const sap::Stored& s) {
    return s.organization ? std::optional<std::string>(s.organization->id) : std::nullopt;
  });
  json::Array list;
  for (const sap::Organization& organization : organizations) list.push_back(sap::organization_to_value(organization));
  json::Object reply;
  reply.set("organizations", json::Value(std::move(list)));
  reply.set("selected", selected ? json::Value(*selected) : json::Value(nullptr));
  co_return json::Value(std::move(reply));
}

Task<Reply> select_organization(sap::SapState& sap, app::App& app, std::string id) {
  ZELTO_CO_TRY(auto organizations, co_await sap::fetch_sap_viewer(sap));
  const auto found = std::find_if(organizations.begin(), organizations.end(),
                                  [&](const sap::Organization& o) { return o.id == id; });
  // Checked against a freshly fetched list before anything changes, so an unknown id leaves the
  // stored organization as it was.
  if (found == organizations.end()) co_return fail(std::string(not_an_organization_text));
  sap.stored.with_lock([&](sap::Stored& s) { s.organization = *found; });
  ZELTO_CO_TRY_STATUS(co_await save_off_the_workers(sap));
  ZELTO_CO_TRY_STATUS(co_await sap::register_sap_device(sap, app, id));
  co_await sap::publish_sap_status(sap, app);
  co_return co_await status(sap, app);
}

Task<Reply> probe(sap::SapState& sap, app::App& app) {
  const bool changed = co_await sap::refresh_reachability(sap);
  // Publishes only when reachability changed, which keeps repeated probes quiet; the caller gets a
  // full status either way.
  if (changed) co_await sap::publish_sap_status(sap, app);
  co_return co_await status(sap, app);
}

}  // namespace

// Checks the type only: an empty string counts as given.
Result<std::string> required_text_param(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (!value || !value->is_string()) return fail("bad_request: " + std::string(key) + " is required");
  return value->as_string();
}

Task<Result<json::Value>> handle_sap_request(json::Value params, std::shared_ptr<app::App> shared_app,
                                             std::string method) {
  app::App& app = *shared_app;
  auto opened = sap::open_sap_state(app);
  if (!opened.ok()) co_return fail(std::move(opened).error());
  // Held for the whole request, because the operations below take the state and the App by plain
  // reference across their awaits.
  const std::shared_ptr<sap::SapState> state = std::move(*opened);
  sap::SapState& sap = *state;
  const auto executor = co_await boost::asio::this_coro::executor;
  // Reached by every request whose state opens, whatever its method, so repeated calls must be
  // harmless.
  sap::start_sap_sync(state, shared_app, executor);

  if (method == "sap.state") co_return mapped(co_await status(sap, app));
  if (method == "sap.probe") co_return mapped(co_await probe(sap, app));
  if (method == "sap.signIn.start") {
    ZELTO_CO_TRY(std::string email, required_text_param(params, "email"));
    co_return mapped(co_await sign_in_start(sap, std::move(email)));
  }
  if (method == "sap.signIn.finish") {
    ZELTO_CO_TRY(std::string email, required_text_param(params, "email"));
    ZELTO_CO_TRY(std::string code, required_text_param(params, "code"));
    co_return mapped(co_await sign_in_finish(sap, app, std::move(email), std::move(code)));
  }
  if (method == "sap.signOut") co_return mapped(co_await sign_out(sap, app));
  if (method == "sap.organizations") co_return mapped(co_await list_organizations(sap));
  if (method == "sap.organization.select") {
    ZELTO_CO_TRY(std::string id, required_text_param(params, "id"));
    co_return mapped(co_await select_organization(sap, app, std::move(id)));
  }
  if (is_connection_method(method)) {
    // `method` is moved only inside this branch, so the unknown-method text below can still read
    // it.
    co_return mapped(co_await answer_connection_method(sap, app, std::move(method), std::move(params)));
  }
  co_return fail(local_api::unknown_method_text(method));
}

}  // namespace zelto::sap_api
