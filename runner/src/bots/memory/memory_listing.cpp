/*
 * Lists the notes and daily logs of a bot's workspace by walking one folder and testing names.
 * Both public listings share list_folder, which handles the walk, the errors and the sorting, and
 * give it a function that turns an entry into the name to keep or an empty string to skip it.
 * Nothing is cached, so each call reads the folder again.
 */
#include "runner/src/bots/memory/memory_listing.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/json/scalar_text.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"

namespace zelto::memory {
namespace {

constexpr std::string_view markdown_ending = ".md";
// Characters after the first, so a stem has at most 81 and a file name with ".md" at most 84.
constexpr std::size_t max_note_stem_rest = 80;

// Plain ranges do not depend on the locale, and the bytes of non-ASCII UTF-8 characters fall
// outside them.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty both for a name without the ending and for ".md" alone; the name tests refuse an empty
// stem.
std::string_view markdown_stem(std::string_view name) {
  if (!name.ends_with(markdown_ending)) return {};
  return name.substr(0, name.size() - markdown_ending.size());
}

// Calls `keep` for each entry of `folder` whose name is UTF-8, collecting
// the names it returns; the result is sorted.
template <class Keep>
std::vector<std::string> list_folder(const std::filesystem::path& folder, Keep&& keep) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return names;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    // A failure part way ends the walk and keeps the names found so far.
    if (error) break;
    std::string name = entries->path().filename().string();
    if (!json::is_valid_utf8(name)) continue;
    if (std::string kept = keep(*entries, name); !kept.empty()) names.push_back(std::move(kept));
  }
  // A directory is walked in no particular order. For names of the fixed date form, byte order is
  // also the order of time.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Tests the form only, not the calendar: "2024-99-99" passes.
bool is_date_name(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : !is_ascii_digit(text[i])) return false;
  }
  return true;
}

bool is_note_name(std::string_view name) {
  const std::string_view stem = markdown_stem(name);
  // The empty stem is ruled out before its first character is read. That character must be a
  // letter or digit, so names such as ".hidden.md" are refused.
  if (stem.empty() || stem.size() > 1 + max_note_stem_rest || !is_ascii_alnum(stem[0])) return false;
  return std::all_of(stem.begin() + 1, stem.end(),
                     [](char c) { return is_ascii_alnum(c) || c == ' ' || c == '.' || c == '_' || c == '-'; });
}

std::vector<std::string> list_memory_notes(const std::filesystem::path& workspace) {
  return list_folder(memory_folder_path(workspace),
                     [](const std::filesystem::directory_entry& entry, std::string& name) -> std::string {
                       // The name is tested first, so the file type is looked up only for entries
                       // that could be notes.
                       if (!is_note_name(name)) return {};
                       // Not followed: a link could lead a search anywhere.
                       std::error_code error;
                       const auto status = entry.symlink_status(error);
                       if (error || !std::filesystem::is_regular_file(status)) return {};
                       return std::move(name);
                     });
}

std::vector<std::string> list_memory_log_dates(const std::filesystem::path& workspace) {
  return list_folder(memory_log_folder_path(workspace),
                     [](const std::filesystem::directory_entry&, std::string& name) -> std::string {
                       const std::string_view stem = markdown_stem(name);
                       return is_date_name(stem) ? std::string(stem) : std::string();
                     });
}

}  // namespace zelto::memory
