// For the outside checks beside it. "save FOLDER": writes a plugin state
// with plain and secret values under FOLDER/home, its key in FOLDER/key.
// "origins": prints the sign-in origin of each URL read from standard
// input, one a line, as "url\torigin".
#include <cstdio>
#include <iostream>
#include <string>

#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/installed/url_origin.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace {

int save(const std::filesystem::path& folder) {
  using namespace zelto;
  installed::PluginState state;
  plugins::Installed entry =
      testing::installed_plugin("context7", {{"mcp", testing::http_server("https://mcp.context7.example/mcp")}});
  entry.manifest.variables = {{"REGION", "", false, false}, {"API_KEY", "", true, true}};
  entry.variables = {{"REGION", "eu-west"}};
  state.installed.push_back(entry);
  plugins::Installed local = testing::installed_plugin("local", {{"local", plugins::StdioServer{.command = "run"}}});
  local.source = "mcp.json";
  state.installed.push_back(local);
  state.secrets["context7"]["API_KEY"] = json::Value("ctx7-plain-secret-value");
  state.secrets["context7"]["oauth:mcp"] =
      json::Value(json::Object{{"access_token", "plain-access-token"}, {"origin", "https://mcp.context7.example"}});
  state.secrets["emptied"] = {};
  secrets::DataProtector protector(folder / "key");
  const Status saved = installed::save_plugin_state(state, folder / "home", protector);
  if (!saved.ok()) {
    std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save" && argc == 3) return save(argv[2]);
  if (mode == "origins" && argc == 2) {
    for (std::string line; std::getline(std::cin, line);) {
      std::cout << line << '\t' << zelto::installed::url_origin(line) << '\n';
    }
    return 0;
  }
  std::fprintf(stderr, "usage: plugin_state_driver save FOLDER | origins < urls\n");
  return 2;
}
