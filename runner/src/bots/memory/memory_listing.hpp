// The topic notes and daily logs of a bot's memory folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::memory {

// Four, two and two ASCII digits joined by "-": "2024-05-06".
bool is_date_name(std::string_view text);

// A note's file name: a letter or digit, then up to 80 letters, digits,
// spaces, ".", "_" or "-", then ".md".
bool is_note_name(std::string_view name);

// The note file names of W/memory in byte order: regular files only (no
// folders, links or devices) with UTF-8 note names. An unreadable folder
// gives none; an unreadable entry is skipped.
std::vector<std::string> list_memory_notes(const std::filesystem::path& workspace);

// The dates of the daily logs in W/memory/log (entries named "{date}.md",
// of any type), sorted in byte order, so oldest first. An unreadable folder
// gives none.
std::vector<std::string> list_memory_log_dates(const std::filesystem::path& workspace);

}  // namespace zelto::memory
