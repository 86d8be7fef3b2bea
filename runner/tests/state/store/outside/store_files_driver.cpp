// Writes, into the folder it is given, every kind of file the data folder's
// savers make and a store holding a sample roster, for outside tools to
// read: python3's json module and the sqlite3 shell.
//
//   store_files_driver FOLDER
#include <iostream>

#include "runner/src/state/data_folder/json_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/data_folder/plugin_secrets_file.hpp"
#include "runner/src/state/data_folder/settings_file.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace {

using namespace zelto;

// Returning the exit code lets main report and stop in one statement. 1 stands for a failed step
// and 2 for wrong arguments.
int fail_with(const Error& error) {
  std::cerr << error.full_text() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: store_files_driver FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path home = folder / "home";

  if (Status s = data_folder::save_settings_file(home, roster::Settings{"https://relay.example"}); !s.ok()) {
    return fail_with(s.error());
  }
  // Default settings go into a folder of their own, so they do not overwrite the filled-in file
  // and both forms can be read afterwards.
  if (Status s = data_folder::save_settings_file(folder / "cleared", roster::Settings{}); !s.ok()) {
    return fail_with(s.error());
  }
  const store::RosterState state = testing::sample_state(7);
  // The bots are saved as a whole list and the chat as a single element, so the same saver is run
  // on both shapes.
  if (Status s = data_folder::save_json_file(home / "bots.json", state.bots); !s.ok()) return fail_with(s.error());
  if (Status s = data_folder::save_json_file(home / "chat.json", state.chats[0]); !s.ok()) return fail_with(s.error());

  // The key's path lies beside the home folder and not inside it, apart from the secrets file that
  // is saved with this protector.
  secrets::DataProtector protector(folder / "config" / "zelto" / "data-protection.key");
  // The sample covers a plain string, a nested object under a name with a colon, and a plugin with
  // no secrets at all.
  const data_folder::PluginSecrets secrets{
      {"github", {{"API_TOKEN", json::Value("ghp_outside_check")}, {"oauth:mcp", json::Value(json::Object{{"a", 1}})}}},
      {"empty", {}},
  };
  if (Status s = data_folder::save_plugin_secrets_file(home / "plugins" / "secrets.json", secrets, protector); !s.ok()) {
    return fail_with(s.error());
  }

  // The path comes from the same helper module as the data folder's other paths, so the store is
  // not placed by a name spelled out here.
  Result<store::LocalStore> store = store::open_local_store(data_folder::database_path(home));
  if (!store.ok()) return fail_with(store.error());
  if (Status s = store::save_roster_tables(*store, state); !s.ok()) return fail_with(s.error());
  return 0;
}
