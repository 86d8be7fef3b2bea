// What follows a lasting change of a plugin, once the plugin lock is
// released: its connections dropped (they were made with the old
// settings), its tool catalog fetched again where asked, then this Device's
// record republished to the other Devices and roster.changed sent to the
// local clients.
#pragma once

#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::installed {

enum class CatalogFetch : bool { skip, start };

void announce_plugin_change(app::App& app, std::string_view plugin_id, CatalogFetch fetch);

// This Device's machine blob published, then a fresh roster.changed.
void republish_plugins(app::App& app);

}  // namespace zelto::installed
