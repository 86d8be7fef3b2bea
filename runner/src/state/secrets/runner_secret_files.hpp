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

// runner_secret_files as the file tools' refused paths.
tools::SharedRefusedPaths runner_refused_paths(const std::filesystem::path& home);

}  // namespace zelto::secrets
