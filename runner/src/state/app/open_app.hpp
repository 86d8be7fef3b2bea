// Opening the data folder into an App.
#pragma once

#include <memory>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/app/app_services.hpp"
#include "runner/src/state/data_folder/home_and_port.hpp"

namespace zelto::app {

struct AppOptions {
  AppRole role = AppRole::one_shot;
  // Every member set (serve::bind_app_services gives this build's).
  AppServices services;
  // Null: the system clock.
  Clock* clock = nullptr;
  AppEnvironment environment;
};

// Opens the data folder: creates it (0700), takes the serve lock (serve
// role) or tests it (one-shot), deletes legacy files, reads settings,
// identity, machine record, credentials and the plugins' state, moves a
// renamed database, opens and loads the store, folds legacy bot
// instructions, prunes the data of chats the roster lost, forgets the
// machine-blob fingerprint and saves the state once. Only folder creation,
// the lock, legacy deletion, the database move and the store can fail it;
// nothing half-built remains then.
Result<std::shared_ptr<App>> open_app(const data_folder::HomeAndPort& paths, AppOptions options);

}  // namespace zelto::app
