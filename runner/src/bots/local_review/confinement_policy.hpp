// What a command that local review passes may still touch once it runs:
// the confinement each verdict promises. A wrong verdict of the text checks
// is then harmless, because the operating system holds the command to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/tools/command_confinement.hpp"

namespace zelto::local_review {

// The places no passed command may read, and where it may write.
struct ConfinedPlaces {
  // The data folders (absolute, canonical where they exist): only their
  // workspaces/ folders stay readable.
  std::vector<std::filesystem::path> data_folders;
  // The user's home folder, for the credential folders and files in it.
  std::optional<std::filesystem::path> home;
  // The data-protection key; its whole folder is hidden.
  std::optional<std::filesystem::path> key_file;
  // The per-user runtime folder and the SSH agent's socket, through which a
  // command could reach running services without any network.
  std::optional<std::filesystem::path> runtime_folder;
  std::optional<std::filesystem::path> ssh_agent_socket;
};

// For a command that only reads: nothing writable.
tools::CommandConfinement read_only_confinement(const ConfinedPlaces& places);

// For a command that stays inside a workspace: `working_folder`'s own
// workspace (the folder right below a data folder's workspaces/, or
// workspaces/ itself) writable, nothing else. None when the working folder
// lies in no workspaces/ folder.
std::optional<tools::CommandConfinement> workspace_confinement(const ConfinedPlaces& places,
                                                               const std::filesystem::path& working_folder);

}  // namespace zelto::local_review
