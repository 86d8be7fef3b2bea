/*
 * Answers marketplace searches and reloads. A search waits for the index, copies from the roster
 * which Devices hold which plugins, then builds one JSON object from the matching bot templates
 * and manifests. The roster is read only after the index has arrived, so its lock is not held
 * while the coroutine waits. A reload forces a refresh of the marketplace source and passes on its
 * outcome.
 */
#include "runner/src/api/plugin_api/marketplace_methods.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runner/src/api/local_api/forced_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/plugins/marketplace/template_views.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::plugin_api {
namespace {

// A Device and the plugins it installed from a manifest (those of mcp.json
// do not count).
struct DevicePlugins {
  std::string device_id;
  std::vector<std::string> plugin_ids;
};

// Copies the ids out under the roster's lock, so the caller can use them after the lock is
// released. A Device without counted plugins still gets an entry, with an empty list.
std::vector<DevicePlugins> installed_plugins_by_device(app::App& app) {
  return roster::room(app).state.with_lock([](const roster::RosterState& state) {
    std::vector<DevicePlugins> devices;
    devices.reserve(state.devices.size());
    for (const roster::Device& device : state.devices) {
      DevicePlugins entry{device.id, {}};
      for (const roster::PluginStatus& plugin : device.plugins) {
        if (!plugin.source) entry.plugin_ids.push_back(plugin.id);
      }
      devices.push_back(std::move(entry));
    }
    return devices;
  });
}

// Keeps roster order and names a Device once: entries A with the plugin, A with it again and B
// without it give [A]. If no Device holds it, the array is empty.
json::Array installed_on(const std::vector<DevicePlugins>& devices, const std::string& plugin_id) {
  json::Array ids;
  for (const DevicePlugins& device : devices) {
    const bool holds = std::find(device.plugin_ids.begin(), device.plugin_ids.end(), plugin_id) !=
                       device.plugin_ids.end();
    const bool listed = std::any_of(ids.begin(), ids.end(), [&](const json::Value& id) {
      return id.as_string() == device.device_id;
    });
    if (holds && !listed) ids.push_back(json::Value(device.device_id));
  }
  return ids;
}

// A `query` that is missing or not a string counts as the empty query and does not fail the call.
std::string query_text(const json::Value& params) {
  const json::Value* query = params.find("query");
  return query != nullptr && query->is_string() ? query->as_string() : std::string();
}

Task<local_api::MethodOutcome> list_marketplace(local_api::MethodCall call) {
  const std::string query = query_text(call.params);
  const marketplace::SharedIndex index = co_await marketplace::fresh_marketplace_index(*call.app);
  const std::vector<DevicePlugins> devices = installed_plugins_by_device(*call.app);

  json::Array plugins;
  // The matches are pointers, not copies, so `index` must stay held until this loop and the
  // template views below are done with them.
  for (const plugins::Manifest* manifest : marketplace::search_marketplace_plugins(index->plugins, query)) {
    json::Value entry = plugins::manifest_to_value(*manifest);
    entry.as_object().set("installed_on", installed_on(devices, manifest->id));
    plugins.push_back(std::move(entry));
  }
  const std::vector<const marketplace::BotTemplate*> bots = marketplace::search_bot_templates(*index, query);
  json::Object answer;
  answer.set("bots", marketplace::collect_template_views(bots, roster::schedule_service(*call.app)));
  answer.set("plugins", std::move(plugins));
  co_return json::Value(std::move(answer));
}

Task<local_api::MethodOutcome> reload_marketplace(local_api::MethodCall call) {
  co_return co_await local_api::forced_refresh(plugin_host::marketplace_source(*call.app));
}

}  // namespace

std::vector<local_api::MethodEntry> marketplace_methods() {
  return {
      {"marketplace", list_marketplace},
      {"marketplace.reload", reload_marketplace},
  };
}

}  // namespace zelto::plugin_api
