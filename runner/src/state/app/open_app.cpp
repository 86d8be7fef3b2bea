/*
 * Turns a data folder into a running App. It prepares the folder, settles who may write to it,
 * loads the files and the database into App::Parts, builds the App from them, and then opens the
 * plugin, catalog and marketplace services on it. Nearly every change to the folder depends on
 * may_write, which is false only for a one-shot command beside a running serve. Failures before
 * the App exists are returned, and no App is made.
 */
#include "runner/src/state/app/open_app.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "base/src/http/http_client.hpp"
#include "runner/src/state/app/app_parts.hpp"
#include "runner/src/state/data_folder/data_folder_lock.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"
#include "runner/src/state/credentials/credentials_file.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"
#include "runner/src/state/data_folder/database_name.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/data_folder/settings_file.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"

namespace zelto::app {

namespace {

constexpr std::array<std::string_view, 4> legacy_files = {"state.json", "transcript.sqlite3",
                                                          "transcript.sqlite3-wal", "transcript.sqlite3-shm"};

// Only regular files are deleted. symlink_status does not follow links, so a link or a folder with
// one of these names stays, and a name that is absent or cannot be examined is skipped.
Status delete_legacy_files(const std::filesystem::path& home) {
  for (const std::string_view name : legacy_files) {
    const auto path = home / name;
    std::error_code code;
    const auto status = std::filesystem::symlink_status(path, code);
    if (code || status.type() != std::filesystem::file_type::regular) continue;
    // remove returns false without an error code when the file has gone in the meantime, which
    // counts as success; only a real error ends the loop.
    if (!std::filesystem::remove(path, code) && code) {
      return fail(Error(code.message()).context("deleting " + path.string()));
    }
  }
  return {};
}

// The bool conversions only test the members, so the services can still be moved out of the struct
// afterwards.
bool every_service_bound(const AppServices& s) {
  const bool bound[] = {bool(s.key_vault), bool(s.sealer),      bool(s.relay),       bool(s.credentials_service),
                        bool(s.plugins),   bool(s.catalog),     bool(s.marketplace), bool(s.mcp_host),
                        bool(s.views),     bool(s.schedules),   bool(s.turns),       bool(s.job_blobs),
                        bool(s.load_plugin_state)};
  return std::all_of(std::begin(bound), std::end(bound), [](bool b) { return b; });
}

}  // namespace

Result<std::shared_ptr<App>> open_app(const data_folder::HomeAndPort& paths, AppOptions options) {
  // A service left out is a caller's mistake, not a state of the folder.
  if (!every_service_bound(options.services)) throw std::logic_error("open_app: a service of the App is not bound");
  App::Parts parts;
  parts.paths = paths;
  parts.role = options.role;
  parts.clock = options.clock != nullptr ? options.clock : &system_clock();
  parts.environment = complete_environment(std::move(options.environment));
  const std::filesystem::path& home = paths.home;
  const Clock& clock = *parts.clock;

  ZELTO_TRY_STATUS(data_folder::prepare_data_folder(home));
  // The role is settled before any old file is deleted or data loaded. A serve that cannot take
  // the lock stops here; a one-shot command only asks whether the lock is held and carries on
  // either way.
  if (options.role == AppRole::serve) {
    auto lock = data_folder::take_serve_lock(home);
    if (!lock.ok()) return fail(std::move(lock).error());
    parts.serve_lock = std::move(*lock);
  } else {
    parts.serve_running = data_folder::serve_lock_is_held(home);
  }
  // Beside a running serve, the files and the store are its to change.
  const bool may_write = !parts.serve_running;

  if (may_write) ZELTO_TRY_STATUS(delete_legacy_files(home));
  parts.settings = data_folder::load_settings_file(home);
  using data_folder::take_checked_file;
  parts.identity = take_checked_file(identity::read_identity_file(data_folder::identity_json_path(home)),
                                     data_folder::identity_json_path(home), may_write, clock);
  parts.machine = take_checked_file(identity::read_machine_file(data_folder::machine_json_path(home)),
                                    data_folder::machine_json_path(home), may_write, clock);
  parts.credentials = credentials::load_credentials(home, clock, may_write);
  {
    secrets::DataProtector protector = secrets::user_data_protector(parts.environment);
    // This must come before options.services is moved into parts below, as the loader is itself
    // one of the services.
    parts.plugin_state = options.services.load_plugin_state(home, protector, may_write, clock);
  }
  parts.services = std::move(options.services);

  const std::string database_name =
      data_folder::database_file_name_from(parts.environment.variable(data_folder::database_name_variable));
  // Runs before the store is opened, because open_local_store goes by the new name and would not
  // find a database still under another one.
  if (may_write) ZELTO_TRY_STATUS(data_folder::migrate_database_name(home, database_name));
  auto store = store::open_local_store(home / database_name);
  if (!store.ok()) return fail(std::move(store).error());
  auto loaded = store::load_local_store(*store);
  if (!loaded.ok()) return fail(std::move(loaded).error());
  // The assignment replaces only the store::RosterState base of parts.state; members the derived
  // type adds keep their initial values.
  static_cast<store::RosterState&>(parts.state) = std::move(*loaded);
  bool changed_on_load = parts.state.machine_blob_hash.has_value();
  // The |= evaluates its right side even when the flag is already true, so every bot is folded.
  // With || the folding would stop at the first change.
  for (auto& bot : parts.state.bots) changed_on_load |= roster::fold_legacy_instructions(bot);
  if (may_write) {
    std::vector<std::string> chat_ids;
    chat_ids.reserve(parts.state.chats.size());
    for (const auto& chat : parts.state.chats) chat_ids.push_back(chat.meta.id);
    // The ids come from the chats just loaded, so this must follow the load and come before the
    // store is moved into parts. A failure here ends the open.
    ZELTO_TRY_STATUS(store::prune_orphan_chat_data(*store, chat_ids));
  }
  // The hash is dropped on each open, even when nothing may be written. Whether there was one had
  // to be noted in changed_on_load first, or the cleared value would not be saved.
  parts.state.machine_blob_hash.reset();
  parts.store = std::move(*store);

  parts.http_client = http::HttpClient::create();
  // parts is spent after this line. home and clock stay usable, since they refer to the caller's
  // paths and to the clock object, not into parts.
  auto app = std::make_shared<App>(std::move(parts));
  // Documents an earlier process fetched come into force before any
  // command uses them.
  plugin_host::plugins_service(*app).open(*app);
  // The three open calls take the finished App, so they cannot run while the parts are still being
  // gathered.
  plugin_host::catalog_source(*app).open(*app);
  plugin_host::marketplace_source(*app).open(*app);
  // Only what opening changed needs writing back: saving re-encodes and
  // compares every roster row, a cost each one-shot command would pay.
  if (may_write && changed_on_load) (void)roster::save_state(*app);  // logged; redone at the next open
  return app;
}

}  // namespace zelto::app
