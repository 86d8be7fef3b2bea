/*
 * Turns a parsed provider command into a local API request, routes it and prints the provider list
 * from the reply. Listing is the exception: it reads this process's credentials and sends no
 * request. For the others, `request_of` picks the builder for the command's alternative, and bad
 * input or a failed key read ends the command there, before anything is routed. Removal also
 * consults the local statuses, to translate a display name into the kind that the request carries.
 */
#include "cli/src/commands/provider_commands.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "agent/src/providers/json_members.hpp"
#include "cli/src/commands/provider_list.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::commands {
namespace {

constexpr std::array<std::string_view, 4> api_key_kinds = {"deepseek", "anthropic", "opencode", "opencode-go"};
constexpr std::array<std::string_view, 2> browser_kinds = {"chatgpt", "grok"};

bool is_one_of(std::string_view kind, std::span<const std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// "providers.connect_{kind}", with "opencode-go" as "opencode_go".
std::string connect_method(std::string_view kind) {
  std::string method = "providers.connect_" + std::string(kind);
  // Only the tail that holds the kind is rewritten. For "opencode-go" the text has 29 characters
  // and the kind 11, so the replacement starts at index 18, just behind "providers.connect_".
  std::replace(method.begin() + static_cast<std::ptrdiff_t>(method.size() - kind.size()), method.end(), '-', '_');
  return method;
}

// A local API call that is fully built but not yet sent; the builders below fill it and
// `run_provider_command` moves both parts into the route.
struct ProviderRequest {
  std::string method;
  json::Value params;
};

Result<ProviderRequest> set_request(const cli::ProviderSet& set, CommandIo& io) {
  if (is_one_of(set.kind, browser_kinds)) {
    // An explicit key or base URL is refused rather than dropped, so the user learns that it would
    // have had no effect.
    if (set.api_key || set.base_url) return fail(browser_kind_takes_no_key_text(set.kind));
    io.out(browser_sign_in_text);
    return ProviderRequest{connect_method(set.kind), json::Value(json::Object{})};
  }
  if (!is_one_of(set.kind, api_key_kinds)) return fail(unknown_provider_text(set.kind));
  std::string key;
  if (set.api_key) {
    key = *set.api_key;
  } else {
    // Reached only for a known kind, so a mistyped one fails before a key is asked for.
    key = ZELTO_TRY(io.read_api_key());
  }
  json::Object params;
  params.set("api_key", json::Value(std::move(key)));
  // The member is set in both cases: a missing base URL travels as null, not as an absent field.
  params.set("base_url", set.base_url ? json::Value(*set.base_url) : json::Value());
  return ProviderRequest{connect_method(set.kind), json::Value(std::move(params))};
}

Result<ProviderRequest> add_request(const cli::ProviderAdd& add, CommandIo& io) {
  std::string key;
  // Without the flag nothing is read and the request carries an empty "api_key".
  if (add.api_key_stdin) key = ZELTO_TRY(io.read_api_key());
  json::Array models;
  for (const std::string& model : add.model) models.emplace_back(model);
  json::Object params;
  params.set("name", json::Value(add.name));
  params.set("base_url", json::Value(add.base_url));
  params.set("api", json::Value(add.api));
  params.set("models", json::Value(std::move(models)));
  params.set("api_key", json::Value(std::move(key)));
  return ProviderRequest{"providers.connect_custom", json::Value(std::move(params))};
}

ProviderRequest remove_request(const cli::ProviderRemove& remove, app::App& app) {
  json::Object params;
  params.set("kind", json::Value(provider_kind_named(app, remove.kind)));
  return ProviderRequest{"providers.disconnect", json::Value(std::move(params))};
}

Result<ProviderRequest> request_of(const cli::ProviderCommand& command, CommandIo& io, app::App& app) {
  if (const auto* set = std::get_if<cli::ProviderSet>(&command)) return set_request(*set, io);
  if (const auto* add = std::get_if<cli::ProviderAdd>(&command)) return add_request(*add, io);
  // `std::get` throws for any other alternative, so `ProviderList` must have been handled before
  // this function is called.
  return remove_request(std::get<cli::ProviderRemove>(command), app);
}

std::vector<roster::ProviderStatus> provider_statuses(app::App& app) {
  // The statuses are built under the credentials lock and returned by value, so callers can loop
  // over them and print without holding it.
  return credentials::room(app).record.with_lock(
      [&](const credentials::Credentials& c) { return credentials::credentials_service(app).list_provider_statuses(c); });
}

}  // namespace

std::string provider_kind_named(app::App& app, const std::string& word) {
  const auto statuses = provider_statuses(app);
  // Kinds are compared across the whole list before names are. If a custom provider's display name
  // equals another provider's kind, the word therefore means the provider with that kind, whatever
  // their order.
  for (const auto& status : statuses) {
    if (status.kind == word) return word;
  }
  // When several providers share a display name, the first in list order is taken.
  for (const auto& status : statuses) {
    if (status.name == word) return status.kind;
  }
  // An unmatched word is passed on, which leaves the answer about it to the method that receives
  // the request.
  return word;
}

std::string unknown_provider_text(std::string_view kind) {
  return "Unknown provider " + std::string(kind) +
         ". Use one of: deepseek, anthropic, opencode, opencode-go, chatgpt, grok";
}

void run_provider_list_command(app::App& app, const WriteText& out) {
  json::Array providers;
  for (const auto& status : provider_statuses(app)) providers.push_back(roster::write_provider_status_value(status));
  out(provider_list_text(json::Value(std::move(providers))));
}

std::string browser_kind_takes_no_key_text(std::string_view kind) {
  return std::string(kind) + " connects with a browser sign-in and takes no API key";
}

Task<Status> run_provider_command(std::shared_ptr<app::App> app, cli::ProviderCommand command, CommandIo& io) {
  // Must come before `request_of`, which has no case for a listing.
  if (std::holds_alternative<cli::ProviderList>(command)) {
    run_provider_list_command(*app, io.out);
    co_return ok_status();
  }
  ZELTO_CO_TRY(ProviderRequest request, request_of(command, io, *app));
  Task<Result<json::Value>> routed = request_client::route_command_request(
      app, std::move(request.method), std::move(request.params), *io.sync, io.route);
  ZELTO_CO_TRY(json::Value reply, co_await std::move(routed));
  // If the reply has no "providers" array the text is empty, and the command still succeeds.
  io.out(provider_list_text(agent::member_or_null(reply, "providers")));
  co_return ok_status();
}

}  // namespace zelto::commands
