#include "runner/src/state/sign_ins/sign_in_handles.hpp"
#include "runner/src/state/app/app.hpp"

#include <string>
#include <utility>


namespace zelto::sign_ins {

CancellationToken begin_provider_sign_in(app::App& app) {
  CancellationToken fresh;
  CancellationToken previous = app.sign_ins.provider.with_lock([&](CancellationToken& stored) {
    CancellationToken old = stored;
    stored = fresh;
    return old;
  });
  previous.cancel();
  return fresh;
}

void cancel_provider_sign_in(app::App& app) {
  app.sign_ins.provider.with_lock([](CancellationToken& stored) { stored.cancel(); });
}

CancellationToken begin_plugin_sign_in(app::App& app, std::string_view plugin_id) {
  CancellationToken fresh;
  app.sign_ins.plugin.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    if (stored) stored->second.cancel();
    stored.emplace(std::string(plugin_id), fresh);
  });
  return fresh;
}

void cancel_plugin_sign_in(app::App& app, std::optional<std::string_view> plugin_id) {
  app.sign_ins.plugin.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    if (stored && (!plugin_id || stored->first == *plugin_id)) stored->second.cancel();
  });
}

}  // namespace zelto::sign_ins
