/*
 * Builds the paths of a bot's memory by joining fixed names onto its workspace; nothing here
 * touches the disk or creates a folder.
 */
#include "runner/src/bots/memory/memory_paths.hpp"

namespace zelto::memory {

std::filesystem::path memory_md_path(const std::filesystem::path& workspace) { return workspace / "MEMORY.md"; }

std::filesystem::path memory_folder_path(const std::filesystem::path& workspace) { return workspace / "memory"; }

std::filesystem::path memory_log_folder_path(const std::filesystem::path& workspace) {
  return memory_folder_path(workspace) / "log";
}

}  // namespace zelto::memory
