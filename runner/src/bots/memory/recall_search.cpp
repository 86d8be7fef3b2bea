/*
 * Finds the log entries and memory lines that match a recall query and gathers them in one list.
 * The logs are walked first, then MEMORY.md, then the notes, and each search appends to the same
 * vector, so the order of the calls is the order of the result. Lines are handled as views into
 * the text of the file being searched, and a hit copies what it keeps.
 */
#include "runner/src/bots/memory/recall_search.hpp"

#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/memory_listing.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"

namespace zelto::memory {
namespace {

constexpr std::string_view entry_separator = " \u00B7 ";

struct LogEntry {
  std::string_view time;  // "14:30"
  std::string_view text;  // after the dot; empty when the line has none
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "- HH:MM", optionally followed by " · " and the entry's text.
std::optional<LogEntry> parse_log_entry(std::string_view line) {
  // "- 14:30" is exactly 7 bytes, the shortest entry. Only the shape is checked here: "- 99:99"
  // passes too.
  if (line.size() < 7 || !line.starts_with("- ")) return std::nullopt;
  const std::string_view time = line.substr(2, 5);
  if (!is_ascii_digit(time[0]) || !is_ascii_digit(time[1]) || time[2] != ':' || !is_ascii_digit(time[3]) ||
      !is_ascii_digit(time[4])) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(7);
  if (rest.empty()) return LogEntry{time, {}};
  // "- 14:30 · Lunch" gives the text "Lunch"; "- 14:30 Lunch" is no entry. The separator's size is
  // counted in bytes, and the dot takes two in UTF-8.
  if (!rest.starts_with(entry_separator)) return std::nullopt;
  return LogEntry{time, rest.substr(entry_separator.size())};
}

// Both bounds are inclusive: a time equal to `since` or `until` is inside.
bool outside(const RecallQuery& query, Timestamp t) {
  return (query.since && t < *query.since) || (query.until && t > *query.until);
}

void search_log(const std::filesystem::path& workspace, const std::filesystem::path& log_folder, const std::string& date, const RecallQuery& query,
                std::vector<RecallHit>& hits) {
  const LocalDay day(date);
  // A day without a known midnight is not skipped; its entries are then judged one by one.
  if (const auto midnight = day.midnight()) {
    // The day is read when any of it lies in the range.
    if (query.since && *midnight + 86400 < *query.since) return;
    if (query.until && *query.until < *midnight) return;
  }
  const std::string text = read_memory_file_text(log_folder / (date + ".md"), workspace);
  for_each_line(text, [&](std::string_view line) {
    const auto entry = parse_log_entry(line);
    if (!entry) return;
    if (query.pattern != nullptr && !query.pattern->search(entry->text)) return;
    const std::optional<Timestamp> at = day.at(entry->time);
    // An entry whose time cannot be worked out is kept, whatever the range.
    if (at && outside(query, *at)) return;
    std::string label = "log ";
    label.append(date).append(" ").append(entry->time);
    hits.push_back(RecallHit{at, std::move(label), std::string(entry->text)});
  });
}

// Needs a pattern: it is used without a null check, so the caller must return before this when
// there is none.
void search_file(const std::filesystem::path& workspace, const std::filesystem::path& file, const std::string& label, const RecallQuery& query,
                 std::vector<RecallHit>& hits) {
  const std::string text = read_memory_file_text(file, workspace);
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.empty() || !query.pattern->search(line)) return;
    std::string_view dated = line;
    while (dated.starts_with("- ")) dated.remove_prefix(2);
    std::optional<Timestamp> at;
    // "- 2024-05-06 Moved house" is dated by its first ten characters after the dash. A line
    // without such a date is kept whatever the range.
    if (dated.size() >= 10 && is_date_name(dated.substr(0, 10))) {
      at = local_timestamp(dated.substr(0, 10));
      if (at && outside(query, *at)) return;
    }
    hits.push_back(RecallHit{at, label, std::string(trimmed)});
  });
}

}  // namespace

std::vector<RecallHit> search_memory_for_recall(const std::filesystem::path& workspace, const RecallQuery& query) {
  std::vector<RecallHit> hits;
  const std::filesystem::path log_folder = memory_log_folder_path(workspace);
  for (const std::string& date : list_memory_log_dates(workspace)) search_log(workspace, log_folder, date, query, hits);
  if (query.pattern == nullptr) return hits;
  search_file(workspace, memory_md_path(workspace), "MEMORY.md", query, hits);
  const std::filesystem::path notes = memory_folder_path(workspace);
  for (const std::string& note : list_memory_notes(workspace)) search_file(workspace, notes / note, "memory/" + note, query, hits);
  return hits;
}

}  // namespace zelto::memory
