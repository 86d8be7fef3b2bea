/*
 * Connects a stored SAP system through the gateway and records the outcome. connect_sap_system
 * finds the connection, the organization and the person's id, fetches the sealing key, seals the
 * password and sends the sealed text. The answer, or the gateway's refusal, becomes a result
 * object on the connection, which is then saved, announced and returned. The stored state is
 * locked only for short lookups and updates, so it may change while the gateway is being called.
 */
#include "runner/src/sap/connect_system.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/sap/connection_requests.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/sap_status.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;

// A missing key and an explicit null come out the same, so a result has the key in both cases.
json::Value member_or_null(const json::Value& answer, std::string_view key) {
  const json::Value* value = answer.find(key);
  return value ? *value : json::Value(nullptr);
}

// The person's id from the access token. None is held after a start (only
// the refresh token is kept), so the session is renewed once before giving
// up.
Task<Result<std::string>> signed_in_subject(SapState& sap) {
  if (std::optional<std::string> subject = sap.gateway.read_jwt_subject()) co_return *subject;
  auto refreshed = co_await sap.gateway.refresh_gateway_session(std::nullopt);
  if (!refreshed.ok()) co_return fail(std::move(refreshed).error());
  // The renewal may succeed and still leave no readable subject, so this second look can fail too.
  if (std::optional<std::string> subject = sap.gateway.read_jwt_subject()) co_return *subject;
  co_return fail(not_signed_in_error());
}

json::Value organization_arguments(const std::string& organization_id) {
  json::Object args;
  args.set("organizationId", json::Value(organization_id));
  return json::Value(std::move(args));
}

}  // namespace

std::optional<Connection> stored_connection(SapState& sap, const std::string& id) {
  return sap.stored.with_lock([&](const Stored& stored) -> std::optional<Connection> {
    auto found = std::find_if(stored.connections.begin(), stored.connections.end(),
                              [&](const Connection& c) { return c.id == id; });
    if (found == stored.connections.end()) return std::nullopt;
    return *found;
  });
}

std::string no_connection_text(std::string_view id) {
  return "bad_request: no connection " + std::string(id) + " on this computer";
}

// A string or number under "ok" does not count as success: {"ok":"true","error":"x"} gives ok
// false, code "x", and null for toolsCount and check.
json::Value connect_result_of_answer(const json::Value& answer) {
  const json::Value* ok = answer.find("ok");
  json::Object result;
  result.set("ok", json::Value(ok != nullptr && ok->is_bool() && ok->as_bool()));
  result.set("code", member_or_null(answer, "error"));
  result.set("toolsCount", member_or_null(answer, "toolsCount"));
  result.set("check", member_or_null(answer, "check"));
  return json::Value(std::move(result));
}

// Has the keys of connect_result_of_answer plus "message", so readers of a recorded result find
// "ok" and "code" in both forms.
json::Value refused_connect_result(std::string_view message) {
  json::Object result;
  result.set("ok", json::Value(false));
  result.set("code", json::Value(std::string(gateway_refused_code)));
  result.set("message", json::Value(std::string(message)));
  result.set("toolsCount", json::Value(nullptr));
  result.set("check", json::Value(nullptr));
  return json::Value(std::move(result));
}

Task<Result<json::Value>> connect_sap_system(SapState& sap, app::App& app, std::string system_id,
                                             std::string sap_user, SecretText password, SealingSources sources) {
  // `password` belongs to this frame: its destructor wipes it on every
  // return before the sealing takes it over.
  ZELTO_CO_TRY(OrganizationAndMachine current, current_organization_and_machine(sap));
  // This copy serves to prove that the connection exists and to pick the organization; the update
  // at the end looks it up afresh.
  std::optional<Connection> connection = stored_connection(sap, system_id);
  if (!connection) co_return fail(no_connection_text(system_id));
  const std::string organization_id =
      connection->organization_id.empty() ? current.organization_id : connection->organization_id;

  // Needed for the sealing, so a session that cannot be renewed ends the call before a key is
  // fetched or the password used.
  ZELTO_CO_TRY(std::string subject, co_await signed_in_subject(sap));

  json::Value key_args = organization_arguments(organization_id);
  auto key_answer = co_await sap.gateway.call_backend_function(fn::query, fn::sealing_key, std::move(key_args));
  if (!key_answer.ok()) co_return fail(std::move(key_answer).error());
  // A null answer means that no key exists yet. It is tested before read_sealing_key so that the
  // caller gets this text and not a reader's fault.
  if (key_answer->is_null()) co_return fail(std::string(no_sealing_key_text));
  ZELTO_CO_TRY(SealingKey key, read_sealing_key(*key_answer));

  ZELTO_CO_TRY(std::string sealed, seal_sap_credentials(key, organization_id, subject, system_id, sap_user,
                                                        std::move(password), sources));

  // The password goes out only inside the sealed text. The organization, system and user sent
  // beside it are the same values that were given to the sealing, and should stay so.
  json::Object connect_args;
  connect_args.set("organizationId", json::Value(organization_id));
  connect_args.set("systemId", json::Value(system_id));
  connect_args.set("sapUser", json::Value(sap_user));
  connect_args.set("sealed", json::Value(std::move(sealed)));
  json::Value connect_value(std::move(connect_args));
  auto answer = co_await sap.gateway.call_backend_function(fn::action, fn::connect, std::move(connect_value));
  json::Value result;
  if (answer.ok()) {
    result = connect_result_of_answer(*answer);
  } else {
    std::optional<GatewayError> gateway = gateway_error_of(answer.error());
    // Only an error of kind answered, where the gateway itself replied, is recorded as a refusal.
    // Other errors go back to the caller and leave the stored connection as it was.
    if (!gateway || gateway->kind != GatewayErrorKind::answered) co_return fail(std::move(answer).error());
    result = refused_connect_result(gateway->text);
  }

  // Both builders set "ok" to a boolean, so the lookup cannot give null here. It must be read
  // before the result is moved into the connection.
  const bool connected = result.find("ok")->as_bool();
  // The connection may have been removed during the calls above, so it is searched for again under
  // the lock. The update and the copy for the reply are made in the same locked step.
  std::optional<Connection> updated = sap.stored.with_lock([&](Stored& stored) -> std::optional<Connection> {
    auto found = std::find_if(stored.connections.begin(), stored.connections.end(),
                              [&](const Connection& c) { return c.id == system_id; });
    if (found == stored.connections.end()) return std::nullopt;
    found->sap_user = sap_user;
    found->connected = connected;
    found->result = std::move(result);
    return *found;
  });
  if (!updated) co_return fail(std::string(connection_went_away_text));

  // Saved before it is announced; a failed save returns its error and skips the announcement and
  // the reply.
  auto save = [&sap] { return save_sap_state(sap); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(save));
  co_await publish_sap_status(sap, app);
  json::Object reply;
  reply.set("connection", connection_with_reach(sap, *updated));
  co_return json::Value(std::move(reply));
}

}  // namespace zelto::sap
