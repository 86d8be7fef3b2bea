// The files that hold this Runner's secrets: the identity and machine
// records, the provider credentials, the plugins' and the SAP bridge's
// secret values in the data folder, and the user's data-protection key.
// Bots' file tools are kept from them (tools::RefusedPaths).
#pragma once

#include <filesystem>
#include <vector>

#include "agent/src/tools/refused_paths.hpp"

namespace zelto::secrets {

std::vector<std::filesystem::path> runner_secret_files(const std::filesystem::path& home);

// The file tools' refused paths: runner_secret_files, the user's credential
// places, and writes in the data folder outside `workspaces/`; with a
// memory folder, the text written to its MEMORY.md and memory/ is scrubbed
// of secrets.
tools::RefusedPlaces runner_refused_places(const std::filesystem::path& home,
                                           const std::filesystem::path& memory_folder = {});
tools::SharedRefusedPaths runner_refused_paths(const std::filesystem::path& home,
                                               const std::filesystem::path& memory_folder = {});

}  // namespace zelto::secrets
