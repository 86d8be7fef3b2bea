// Where a bot's long-term memory lives inside its workspace folder.
#pragma once

#include <filesystem>

namespace zelto::memory {

// The bot's memory: W/MEMORY.md.
std::filesystem::path memory_md_path(const std::filesystem::path& workspace);

// Topic notes, one markdown file each: W/memory.
std::filesystem::path memory_folder_path(const std::filesystem::path& workspace);

// One log per local calendar day, named by its date: W/memory/log.
std::filesystem::path memory_log_folder_path(const std::filesystem::path& workspace);

}  // namespace zelto::memory
