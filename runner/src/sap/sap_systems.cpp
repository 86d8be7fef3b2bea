/*
 * Exchanges lists with the gateway: it fetches the organization's saved systems and the person's
 * organizations, and confirms which systems this computer holds. Each call first builds its
 * arguments from the stored records, then awaits the gateway with no lock held, and replaces the
 * shared list only after a good answer. Answers are read leniently: a field that is missing or of
 * the wrong type counts as absent and is not an error.
 */
#include "runner/src/sap/sap_systems.hpp"

#include <algorithm>

#include "runner/src/sap/gateway_functions.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;

// Gives null for a value that is no object as well as for a missing key, so callers need one
// check. The pointer refers into `value` and must not outlive it.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

json::Value list_arguments(const std::string& organization_id) {
  json::Object args;
  args.set("organizationId", json::Value(organization_id));
  return json::Value(std::move(args));
}

json::Value confirm_arguments(const std::string& organization_id, const std::string& machine_id,
                              const std::vector<std::string>& system_ids) {
  json::Array ids;
  for (const std::string& id : system_ids) ids.push_back(json::Value(id));
  json::Object args;
  args.set("organizationId", json::Value(organization_id));
  args.set("machineId", json::Value(machine_id));
  args.set("systemIds", json::Value(std::move(ids)));
  return json::Value(std::move(args));
}

}  // namespace

// With "a" held and the gateway listing "a" saved, "b" saved and "c" not saved, only "b" is kept.
std::vector<json::Value> filter_saved_systems(const json::Value& systems, const std::vector<std::string>& held_ids) {
  std::vector<json::Value> kept;
  if (!systems.is_array()) return kept;
  for (const json::Value& system : systems.as_array()) {
    const json::Value* saved = member(system, "saved");
    // Only a boolean true counts; a text "true" or a number drops the system.
    if (!saved || !saved->is_bool() || !saved->as_bool()) continue;
    const json::Value* id = member(system, "id");
    if (id && id->is_string() && std::find(held_ids.begin(), held_ids.end(), id->as_string()) != held_ids.end()) continue;
    kept.push_back(system);
  }
  return kept;
}

std::optional<Organization> organization_from_viewer_entry(const json::Value& entry) {
  const json::Value* id = member(entry, "id");
  if (!id || !id->is_string()) return std::nullopt;
  const json::Value* name = member(entry, "name");
  return Organization{id->as_string(), name && name->is_string() ? name->as_string() : std::string()};
}

Task<Status> list_sap_systems(SapState& sap) {
  ZELTO_CO_TRY(auto current, current_organization_and_machine(sap));
  auto answer =
      co_await sap.gateway.call_backend_function(fn::query, fn::list_systems, list_arguments(current.organization_id));
  if (!answer.ok()) co_return fail(std::move(answer).error());
  // Read after the answer arrived, so a connection added while the call ran is already left out of
  // the saved list.
  const std::vector<std::string> held = sap.stored.with_lock([](const Stored& stored) {
    std::vector<std::string> ids;
    for (const Connection& connection : stored.connections) ids.push_back(connection.id);
    return ids;
  });
  const json::Value* systems = member(*answer, "systems");
  // A good answer without a "systems" array empties the list; only a failed call keeps the old
  // one.
  std::vector<json::Value> kept = filter_saved_systems(systems ? *systems : json::Value(), held);
  sap.saved_systems.with_lock([&](std::vector<json::Value>& list) { list = std::move(kept); });
  co_return Status{};
}

// `extra` is taken by value because the view made from it below must stay valid inside the
// coroutine.
Task<Status> confirm_device_systems(SapState& sap, std::optional<std::string> extra) {
  ZELTO_CO_TRY(auto current, current_organization_and_machine(sap));
  // Success, not an error: before registration there is nothing to confirm, and callers carry on.
  if (!current.machine_id) co_return Status{};
  const auto groups = group_connection_ids_by_organization(
      sap, current.organization_id, extra ? std::optional<std::string_view>(*extra) : std::nullopt);
  // The groups are a copy, so no lock is held during the calls. When one fails, the organizations
  // before it stay confirmed; a later run sends every group again.
  for (const auto& [organization_id, system_ids] : groups) {
    auto answer = co_await sap.gateway.call_backend_function(
        fn::mutation, fn::confirm_systems, confirm_arguments(organization_id, *current.machine_id, system_ids));
    if (!answer.ok()) co_return fail(std::move(answer).error());
  }
  co_return Status{};
}

Task<Result<std::vector<Organization>>> fetch_sap_viewer(SapState& sap) {
  auto answer = co_await sap.gateway.call_backend_function(fn::query, fn::viewer, json::Object{});
  if (!answer.ok()) co_return fail(std::move(answer).error());
  std::vector<Organization> organizations;
  if (const json::Value* entries = member(*answer, "organizations"); entries && entries->is_array()) {
    for (const json::Value& entry : entries->as_array()) {
      // An entry without a string id is skipped, and the rest are still taken.
      if (auto organization = organization_from_viewer_entry(entry)) organizations.push_back(std::move(*organization));
    }
  }
  // Copied, not moved, because the same list is also returned. An answer without organizations
  // stores an empty list, which makes build_sap_status fetch again.
  sap.organizations.with_lock([&](std::vector<Organization>& list) { list = organizations; });
  co_return organizations;
}

}  // namespace zelto::sap
