/*
 * Resolves this Device's id and then its roster record, and falls back to the same phrase when
 * either is missing, so callers need no error path.
 */
#include "runner/src/state/identity/runner_name.hpp"

#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::identity {

std::string get_runner_name(const app::App& app) {
  const std::optional<std::string> id = this_device_id(app);
  if (!id) return "this Runner";
  const std::optional<roster::Device> device = roster::find_device(app, *id);
  return device ? device->name : std::string("this Runner");
}

}  // namespace zelto::identity
