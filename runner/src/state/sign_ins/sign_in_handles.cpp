/*
 * Keeps the current cancellation token of each kind of sign-in in the App's room, so that a later
 * call can stop the one under way. Each begin function stores a fresh token and returns it to the
 * caller.
 */
#include "runner/src/state/sign_ins/sign_in_handles.hpp"
#include "runner/src/state/sign_ins/sign_ins_room.hpp"

#include <string>
#include <utility>


namespace zelto::sign_ins {

CancellationToken begin_provider_sign_in(app::App& app) {
  CancellationToken fresh;
  CancellationToken previous = sign_ins::room(app).provider.with_lock([&](CancellationToken& stored) {
    CancellationToken old = stored;
    stored = fresh;
    return old;
  });
  // Cancelled once with_lock has returned, so the provider lock isn't held meanwhile.
  previous.cancel();
  return fresh;
}

void cancel_provider_sign_in(app::App& app) {
  sign_ins::room(app).provider.with_lock([](CancellationToken& stored) { stored.cancel(); });
}

CancellationToken begin_plugin_sign_in(app::App& app, std::string_view plugin_id) {
  CancellationToken fresh;
  sign_ins::room(app).plugin.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    if (stored) stored->second.cancel();
    stored.emplace(std::string(plugin_id), fresh);
  });
  return fresh;
}

void cancel_plugin_sign_in(app::App& app, std::optional<std::string_view> plugin_id) {
  sign_ins::room(app).plugin.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    // Without an id the stored sign-in is cancelled whichever plugin it belongs to; another
    // plugin's id leaves it alone.
    if (stored && (!plugin_id || stored->first == *plugin_id)) stored->second.cancel();
  });
}

}  // namespace zelto::sign_ins
