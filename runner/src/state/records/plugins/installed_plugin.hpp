// The plugins installed on this Runner, as `plugins/installed.json` keeps
// them, and where an installed plugin's skill files lie.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::plugins {

// The plugin's id is its manifest's.
struct Installed {
  Manifest manifest;
  // "marketplace", the source an install request named, or "inline".
  std::string source;
  double installed_at = 0;  // seconds since the Unix epoch
  // The plain variable values; secret ones are kept elsewhere.
  std::map<std::string, std::string> variables;

  friend bool operator==(const Installed&, const Installed&) = default;
};

// The content of `plugins/installed.json`. Two entries may share an id;
// the plugin code keeps them apart.
struct InstalledFile {
  std::vector<Installed> plugins;

  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
template <>
inline constexpr auto fields<plugins::Installed> = record("Installed",
    field("manifest", &plugins::Installed::manifest),
    field("source", &plugins::Installed::source),
    field("installed_at", &plugins::Installed::installed_at),
    field("variables", &plugins::Installed::variables, defaulted));
template <>
inline constexpr auto fields<plugins::InstalledFile> = record("InstalledFile",
    field("plugins", &plugins::InstalledFile::plugins, defaulted));
}  // namespace zelto::json

namespace zelto::plugins {

// The file text: two-space indent, members in declaration order.
std::string serialize_installed_file(const InstalledFile& file);
Result<InstalledFile> read_installed_file(std::string_view text);

}  // namespace zelto::plugins
