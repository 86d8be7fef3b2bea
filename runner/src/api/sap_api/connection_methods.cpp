/*
 * Creates, removes, connects and confirms SAP connections, keeping the gateway's systems and the
 * locally stored connections in step. Create and language changes go to the gateway first and
 * touch the local record only after it has accepted them; confirm goes the other way and turns a
 * system the gateway already holds into a local connection. Stored connections, saved systems and
 * the reach map are shared state, each reached under its own lock and not held across an await.
 * Saving runs on the blocking pool. Passwords are taken or wiped out of the request params before
 * a failure can be answered.
 */
#include "runner/src/api/sap_api/connection_methods.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/api/sap_api/sap_methods.hpp"
#include "runner/src/sap/connect_system.hpp"
#include "runner/src/sap/connection_requests.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/reachability.hpp"
#include "runner/src/sap/sap_status.hpp"
#include "runner/src/sap/sap_systems.hpp"
#include "runner/src/sap/secret_text.hpp"
#include "runner/src/sap/tunnel/tunnel_requests.hpp"

namespace zelto::sap_api {
namespace {

namespace fn = sap::gateway_function;
using Reply = Result<json::Value>;

// Has to match the branches of answer_connection_method, whose last branch takes whatever name is
// left.
constexpr std::array<std::string_view, 4> connection_methods = {
    "sap.connections.create", "sap.connections.remove", "sap.connections.connect", "sap.connections.confirm"};

// Saves on the blocking pool so that the event loop is not held up. The caller must keep `sap`
// alive until the save is awaited.
Task<Status> save_off_the_loop(sap::SapState& sap) {
  auto save = [&sap] { return sap::save_sap_state(sap); };
  Status saved = co_await run_blocking(save);
  co_return saved;
}

// Null when the params are no object or lack the key. The pointer leads into `params` itself, so a
// caller can wipe or take the value in place.
json::Value* mutable_member(json::Value& params, std::string_view key) {
  return params.is_object() ? params.as_object().find(key) : nullptr;
}

// Zeroes the password of a create request, in either of its forms.
void wipe_new_connection_password(json::Value& params) {
  json::Value* value = mutable_member(params, "password");
  // In the array form the password is the last of exactly 12 elements, index 11. An array of
  // another length is left alone, and so is a password that is no string.
  if (params.is_array() && params.as_array().size() == 12) value = &params.as_array()[11];
  if (value && value->is_string()) sap::wipe_string(value->as_string());
}

// The system's fields as the gateway's create and update calls take them.
void set_system_fields(json::Object& args, const std::string& customer, const std::string& sid,
                       const std::string& host, const std::string& address, const std::string& sysnr,
                       const std::string& client, const std::string& lang, const std::string& role,
                       std::optional<std::uint16_t> http_port, std::optional<std::uint16_t> https_port) {
  args.set("customer", json::Value(customer));
  args.set("sid", json::Value(sid));
  args.set("host", json::Value(host));
  args.set("address", json::Value(address));
  args.set("sysnr", json::Value(sysnr));
  args.set("client", json::Value(client));
  args.set("lang", json::Value(lang));
  args.set("role", json::Value(role));
  // A port that is not set is left out of the call instead of being sent as null.
  if (http_port) args.set("httpPort", json::Value(static_cast<std::uint64_t>(*http_port)));
  if (https_port) args.set("httpsPort", json::Value(static_cast<std::uint64_t>(*https_port)));
}

// The gateway creates the system first because its answer supplies the id under which the
// connection is stored here. The local record comes next, and the SAP sign-in last, since it is
// given only that id, the user and the password.
Task<Reply> create_connection(sap::SapState& sap, app::App& app, json::Value params) {
  auto read = sap::read_new_connection(params);
  // Runs after the read, which needs the password, but before its result is checked, so that a
  // refused request loses the password from its params too.
  wipe_new_connection_password(params);
  if (!read.ok()) co_return fail("bad_request: " + read.error().message());
  sap::NewConnection request = std::move(read).value();
  // Checked before the gateway is called, so values that give no target do not create a system
  // there.
  if (!sap::sap_gateway_target(request.sid, request.address, request.sysnr)) co_return fail(std::string(no_target_text));
  ZELTO_CO_TRY(sap::OrganizationAndMachine current, sap::current_organization_and_machine(sap));

  json::Object args;
  args.set("organizationId", json::Value(current.organization_id));
  set_system_fields(args, request.customer, request.sid, request.host, request.address, request.sysnr,
                    request.client, request.lang, request.role, request.http_port, request.https_port);
  json::Value create_args(std::move(args));
  auto answer = co_await sap.gateway.call_backend_function(fn::mutation, fn::create_system, std::move(create_args));
  if (!answer.ok()) co_return fail(std::move(answer).error());
  const json::Value* system_id = answer->find("systemId");
  if (!system_id || !system_id->is_string()) co_return fail(std::string(no_system_id_text));

  sap::Connection connection;
  connection.id = system_id->as_string();
  connection.customer = request.customer;
  connection.sid = request.sid;
  connection.host = request.host;
  connection.address = request.address;
  connection.sysnr = request.sysnr;
  connection.client = request.client;
  connection.lang = request.lang;
  connection.role = request.role;
  connection.http_port = request.http_port;
  connection.https_port = request.https_port;
  connection.organization_id = current.organization_id;
  // Set only on this path; a connection confirmed from a saved system keeps the field's default.
  connection.set_up_here = true;
  // Copied now because the upsert below moves `connection` away, and the connect at the end still
  // needs the id.
  const std::string id = connection.id;
  auto upsert = [&sap, &connection] { return sap::upsert_connection(sap, std::move(connection)); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(upsert));
  ZELTO_CO_TRY_STATUS(co_await sap::confirm_device_systems(sap));
  co_return co_await sap::connect_sap_system(sap, app, id, request.sap_user, std::move(request.password));
}

// An id that is not stored is no failure: nothing is erased, `organization` stays empty and the
// remaining steps still run, so removing twice gives the same empty reply.
Task<Reply> remove_connection(sap::SapState& sap, app::App& app, const json::Value& params) {
  ZELTO_CO_TRY(std::string id, required_text_param(params, "id"));
  std::optional<std::string> organization = sap.stored.with_lock([&](sap::Stored& stored) {
    std::optional<std::string> first;
    auto found = std::find_if(stored.connections.begin(), stored.connections.end(),
                              [&](const sap::Connection& c) { return c.id == id; });
    // The organization is taken from the record before the erase, since the device's systems are
    // confirmed for it afterwards. The erase drops every entry with this id, not just the first.
    if (found != stored.connections.end()) first = found->organization_id;
    std::erase_if(stored.connections, [&](const sap::Connection& c) { return c.id == id; });
    return first;
  });
  // Runs once the connection is out of the stored list, and before the save, whose failure would
  // end the method here.
  tunnel::end_revoked_tunnels(sap);
  ZELTO_CO_TRY_STATUS(co_await save_off_the_loop(sap));
  sap.reach_map.with_lock([&](auto& reach) { reach.erase(id); });
  ZELTO_CO_TRY_STATUS(co_await sap::confirm_device_systems(sap, organization));
  co_await sap::publish_sap_status(sap, app);
  co_return json::Value(json::Object{});
}

// `lang` trimmed and upper-cased; none when it is no string or ends empty.
std::optional<std::string> requested_lang(const json::Value& params) {
  const json::Value* lang = params.find("lang");
  if (!lang || !lang->is_string()) return std::nullopt;
  // " en " gives "EN". The caller takes none as leaving the stored language as it is.
  std::string upper = text::upper_full(text::trim_unicode(lang->as_string()));
  if (upper.empty()) return std::nullopt;
  return upper;
}

// Changes the language at the gateway, then here, then on disk. A refusal by the gateway leaves
// the stored connection untouched.
Task<Status> change_lang(sap::SapState& sap, const std::string& id, const std::string& lang) {
  ZELTO_CO_TRY(sap::OrganizationAndMachine current, sap::current_organization_and_machine(sap));
  std::optional<sap::Connection> stored = sap::stored_connection(sap, id);
  if (!stored) co_return fail(sap::no_connection_text(id));
  // The same language again costs neither a gateway call nor a save.
  if (stored->lang == lang) co_return Status{};
  json::Object args;
  // A connection stored without an organization is updated under the current one.
  args.set("organizationId",
           json::Value(stored->organization_id.empty() ? current.organization_id : stored->organization_id));
  args.set("systemId", json::Value(id));
  // The update carries all of the system's fields, with only `lang` new; the others come from the
  // stored copy.
  set_system_fields(args, stored->customer, stored->sid, stored->host, stored->address, stored->sysnr,
                    stored->client, lang, stored->role, stored->http_port, stored->https_port);
  json::Value update_args(std::move(args));
  auto updated = co_await sap.gateway.call_backend_function(fn::mutation, fn::update_system, std::move(update_args));
  if (!updated.ok()) co_return fail(std::move(updated).error());
  // `stored` is a copy taken before the gateway call, so the entry is looked up again by id. If it
  // was removed in the meantime the loop finds nothing and changes nothing.
  sap.stored.with_lock([&](sap::Stored& s) {
    for (sap::Connection& c : s.connections) {
      if (c.id == id) {
        c.lang = lang;
        break;
      }
    }
  });
  co_return co_await save_off_the_loop(sap);
}

Task<Reply> connect_connection(sap::SapState& sap, app::App& app, json::Value params) {
  // The password leaves the params first, so that no early answer keeps it.
  std::optional<sap::SecretText> password;
  if (json::Value* value = mutable_member(params, "password"); value && value->is_string()) {
    password = sap::SecretText::take(value->as_string());
  }
  ZELTO_CO_TRY(std::string id, required_text_param(params, "id"));
  ZELTO_CO_TRY(std::string user, required_text_param(params, "sapUser"));
  // Reported only after the id and the user have been checked, although the password was taken
  // first.
  if (!password) co_return fail("bad_request: password is required");
  // Settled before connecting, because the connect call below receives the id but no language. A
  // failed change ends the request without a connection attempt.
  if (std::optional<std::string> lang = requested_lang(params)) {
    ZELTO_CO_TRY_STATUS(co_await change_lang(sap, id, *lang));
  }
  co_return co_await sap::connect_sap_system(sap, app, std::move(id), std::move(user), std::move(*password));
}

// None for a missing member, for a value that does not read as an unsigned number and for one too
// large for a port: 65535 is kept, 65536 gives none instead of wrapping round to 0.
std::optional<std::uint16_t> port_of(const json::Value& system, std::string_view key) {
  const json::Value* value = system.find(key);
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> number = value->as_u64();
  if (!number || *number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

// A missing member and one that is no string both come back as empty text, so callers cannot tell
// them apart from an empty value.
std::string text_of(const json::Value& system, std::string_view key) {
  const json::Value* value = system.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

Task<Reply> confirm_connection(sap::SapState& sap, app::App& app, const json::Value& params) {
  ZELTO_CO_TRY(std::string id, required_text_param(params, "id"));
  // The search below reads `saved_systems`, so this call has to come first; its failure ends the
  // request before anything is stored.
  ZELTO_CO_TRY_STATUS(co_await sap::list_sap_systems(sap));
  // The match is copied out, so the lock is released before the record is built and the later
  // awaits run.
  std::optional<json::Value> system = sap.saved_systems.with_lock([&](const std::vector<json::Value>& systems) {
    auto found = std::find_if(systems.begin(), systems.end(), [&](const json::Value& s) {
      const json::Value* system_id = s.find("id");
      return system_id && system_id->is_string() && system_id->as_string() == id;
    });
    return found == systems.end() ? std::nullopt : std::optional<json::Value>(*found);
  });
  if (!system) co_return fail(no_saved_system_text(id));
  ZELTO_CO_TRY(sap::OrganizationAndMachine current, sap::current_organization_and_machine(sap));
  sap::Connection connection = connection_from_saved_system(*system, id, current.organization_id);
  if (!sap::sap_gateway_target(connection.id, connection.address, connection.sysnr)) {
    co_return fail(std::string(saved_system_unusable_text));
  }
  // Passes a copy, unlike the create path, because the reply below still needs `connection`.
  auto upsert = [&sap, &connection] { return sap::upsert_connection(sap, connection); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(upsert));
  ZELTO_CO_TRY_STATUS(co_await sap::confirm_device_systems(sap));
  co_await sap::publish_sap_status(sap, app);
  json::Object reply;
  reply.set("connection", sap::connection_with_reach(sap, connection));
  co_return json::Value(std::move(reply));
}

}  // namespace

std::string no_saved_system_text(std::string_view id) { return "bad_request: no saved system " + std::string(id); }

// Does not fail: members that are missing or of the wrong type become empty text, no port or
// false. Whether the result can be used is for the caller to check.
sap::Connection connection_from_saved_system(const json::Value& system, std::string id, std::string organization_id) {
  sap::Connection connection;
  connection.id = std::move(id);
  connection.customer = text_of(system, "customer");
  connection.sid = text_of(system, "sid");
  connection.host = text_of(system, "host");
  connection.address = text_of(system, "address");
  connection.sysnr = text_of(system, "sysnr");
  connection.client = text_of(system, "client");
  connection.lang = text_of(system, "lang");
  connection.role = text_of(system, "role");
  connection.http_port = port_of(system, "httpPort");
  connection.https_port = port_of(system, "httpsPort");
  const json::Value* connected = system.find("connected");
  // Only a JSON true counts; a missing member, a number or the text "true" gives false.
  connection.connected = connected && connected->is_bool() && connected->as_bool();
  connection.organization_id = std::move(organization_id);
  return connection;
}

// To be asked before answer_connection_method, which does not refuse unknown names.
bool is_connection_method(std::string_view method) {
  return std::find(connection_methods.begin(), connection_methods.end(), method) != connection_methods.end();
}

Task<Result<json::Value>> answer_connection_method(sap::SapState& sap, app::App& app, std::string method,
                                                   json::Value params) {
  // Create and connect receive the params by move because they wipe or take the password inside
  // them. Remove and confirm only read them, from this frame, which lasts until they are done.
  if (method == "sap.connections.create") co_return co_await create_connection(sap, app, std::move(params));
  if (method == "sap.connections.remove") co_return co_await remove_connection(sap, app, params);
  if (method == "sap.connections.connect") co_return co_await connect_connection(sap, app, std::move(params));
  // Reached for any name not matched above, so a method added to the list needs its own branch
  // before this line.
  co_return co_await confirm_connection(sap, app, params);
}

}  // namespace zelto::sap_api
