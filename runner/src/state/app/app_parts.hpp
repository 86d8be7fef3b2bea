// What open_app reads and builds before the App exists, handed to its
// constructor in one piece.
#pragma once

#include <memory>
#include <optional>

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/app_services.hpp"
#include "runner/src/state/data_folder/home_and_port.hpp"

namespace zelto::app {

struct App::Parts {
  data_folder::HomeAndPort paths;
  AppRole role = AppRole::one_shot;
  bool serve_running = false;
  Clock* clock = nullptr;
  AppEnvironment environment;
  AppServices services;
  data_folder::FileDescriptor serve_lock;
  roster::Settings settings;
  std::optional<identity::IdentityFile> identity;
  std::optional<identity::MachineFile> machine;
  credentials::Credentials credentials;
  roster::RosterState state;
  std::shared_ptr<Guarded<installed::PluginState>> plugin_state;
  std::optional<store::LocalStore> store;
  std::shared_ptr<http::HttpClient> http_client;
};

}  // namespace zelto::app
