// Keeping this computer's SAP systems and the person's organizations in
// step with the gateway. Gateway errors come back unchanged, so callers can
// still tell their kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_state.hpp"

namespace zelto::sap {

// The systems, in order, whose `saved` is true and whose `id` is held by no
// connection (an `id` that is not a string is held by none).
std::vector<json::Value> filter_saved_systems(const json::Value& systems, const std::vector<std::string>& held_ids);

// An organization of a viewer answer's entry: a string `id`, and `name`
// when it is a string (else empty); none for any other entry.
std::optional<Organization> organization_from_viewer_entry(const json::Value& entry);

// Asks for the current organization's systems and keeps those saved and
// not yet held as `saved_systems`; a failure keeps the old list.
Task<Status> list_sap_systems(SapState& sap);

// Tells the gateway, organization by organization in byte order, which
// systems this computer holds; `extra` is confirmed too, also without
// connections. Nothing is sent before this computer has a machine id; the
// first failure ends the run.
Task<Status> confirm_device_systems(SapState& sap, std::optional<std::string> extra = std::nullopt);

// The person's organizations, kept as `organizations` on success.
Task<Result<std::vector<Organization>>> fetch_sap_viewer(SapState& sap);

}  // namespace zelto::sap
