// `zelto marketplace reload` and `zelto models reload`: fetch a fresh
// marketplace index or model catalog, in the running serve or, when none
// runs, in this process.
#pragma once

#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto::app {
class App;
}

namespace zelto::commands {

struct ReloadTarget {
  std::string method;
  // Shown to the user: "marketplace", "model catalog".
  std::string label;
  // Applies the fetch settings of the environment, as serve does when it
  // starts; runs before a reload in this process only.
  void (*configure)(app::App& app) = nullptr;
};

// "marketplace.reload", "marketplace".
ReloadTarget marketplace_reload_target();
// "models.reload", "model catalog".
ReloadTarget catalog_reload_target();

// Prints "zelto serve now uses the {label} of {updated}.\n" when a serve
// took a newer document, "Saved the {label} of {updated}; zelto serve uses
// it when it starts.\n" when this process did, and "The {label} of
// {updated} is the latest.\n" otherwise. No relay sync follows.
Task<Status> run_reload_command(std::shared_ptr<app::App> app, ReloadTarget target, CommandIo& io);

}  // namespace zelto::commands
