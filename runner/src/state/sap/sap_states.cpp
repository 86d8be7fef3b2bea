/*
 * Finds or loads the state of a data folder in a map keyed by the cleaned path, and gives other
 * files the App's own registry.
 */
#include "runner/src/state/sap/sap_states.hpp"

#include "runner/src/state/app/app.hpp"

namespace zelto::sap {

std::string data_folder_key(const std::filesystem::path& data_folder) {
  std::filesystem::path key;
  for (const std::filesystem::path& part : data_folder) {
    // A trailing slash iterates as an empty last part, so "home/" and "home/." both come out as
    // "home".
    if (part.empty() || part == ".") continue;
    key /= part;
  }
  return key.native();
}

Result<std::shared_ptr<SapState>> SapStates::open(const std::filesystem::path& data_folder, const Loader& load) {
  const std::string key = data_folder_key(data_folder);
  std::lock_guard hold(lock_);
  if (const auto found = states_.find(key); found != states_.end()) return found->second;
  auto state = ZELTO_TRY(load());
  states_.emplace(key, state);
  return state;
}

SapStates& room(app::App& app) { return app.sap_states; }
const SapStates& room(const app::App& app) { return app.sap_states; }

}  // namespace zelto::sap
