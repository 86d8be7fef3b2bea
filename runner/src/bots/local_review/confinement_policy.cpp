#include "runner/src/bots/local_review/confinement_policy.hpp"

#include <system_error>

#include "agent/src/files/credential_folders.hpp"
#include "runner/src/state/secrets/key_file.hpp"

namespace zelto::local_review {
namespace {

constexpr std::string_view workspaces_name = "workspaces";

std::string canonical_text(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return (error ? path.lexically_normal() : canonical).string();
}

void add_once(std::vector<std::string>& paths, std::string path) {
  for (const std::string& known : paths) {
    if (known == path) return;
  }
  paths.push_back(std::move(path));
}

// The parts of `path` after `root`, none when it does not lie inside.
std::optional<std::vector<std::filesystem::path>> parts_below(const std::filesystem::path& path,
                                                              const std::filesystem::path& root) {
  auto at = path.begin();
  for (const std::filesystem::path& part : root) {
    if (part.empty()) continue;
    if (at == path.end() || *at != part) return std::nullopt;
    ++at;
  }
  std::vector<std::filesystem::path> rest;
  for (; at != path.end(); ++at) {
    if (!at->empty()) rest.push_back(*at);
  }
  return rest;
}

}  // namespace

tools::CommandConfinement read_only_confinement(const ConfinedPlaces& places) {
  tools::CommandConfinement confinement;
  for (const std::filesystem::path& folder : places.data_folders) {
    const std::string text = canonical_text(folder);
    add_once(confinement.hidden_folders, text);
    add_once(confinement.shown_folders, canonical_text(std::filesystem::path(text) / workspaces_name));
  }
  if (places.home) {
    // A place that is no folder now, or not there at all, is named as a
    // file: the confinement empties what exists and keeps what is missing
    // unreadable should it appear while the command runs.
    for (const std::filesystem::path& place : tools::credential_places(*places.home)) {
      std::error_code error;
      const bool folder = std::filesystem::is_directory(place, error);
      add_once(folder ? confinement.hidden_folders : confinement.hidden_files, canonical_text(place));
    }
  }
  if (places.key_file) add_once(confinement.hidden_folders, canonical_text(places.key_file->parent_path()));
  // The home folder's own key folder too: a process started without
  // XDG_CONFIG_HOME keeps its key there.
  if (places.home) {
    if (const auto home_key = secrets::key_file_path(std::nullopt, *places.home))
      add_once(confinement.hidden_folders, canonical_text(home_key->parent_path()));
  }
  if (places.runtime_folder && places.runtime_folder->is_absolute())
    add_once(confinement.hidden_folders, canonical_text(*places.runtime_folder));
  if (places.ssh_agent_socket && places.ssh_agent_socket->is_absolute())
    add_once(confinement.hidden_files, canonical_text(*places.ssh_agent_socket));
  return confinement;
}

std::optional<tools::CommandConfinement> workspace_confinement(const ConfinedPlaces& places,
                                                               const std::filesystem::path& working_folder) {
  const std::filesystem::path folder(canonical_text(working_folder));
  for (const std::filesystem::path& data_folder : places.data_folders) {
    const std::filesystem::path workspaces = std::filesystem::path(canonical_text(data_folder)) / workspaces_name;
    const auto below = parts_below(folder, workspaces);
    if (!below) continue;
    tools::CommandConfinement confinement = read_only_confinement(places);
    confinement.writable_folder = (below->empty() ? workspaces : workspaces / below->front()).string();
    return confinement;
  }
  return std::nullopt;
}

}  // namespace zelto::local_review
