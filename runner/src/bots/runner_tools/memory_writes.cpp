/*
 * Adds one line to a bot's daily log or one dated fact to its MEMORY.md. Both writes normalize the
 * text, refuse a blank one, redact secrets and then lock the target file before touching it. The
 * log line is appended as it is, while a fact is first compared with the existing lines and saved
 * by rewriting the whole text.
 */
#include "runner/src/bots/runner_tools/memory_writes.hpp"

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"
#include "runner/src/bots/runner_tools/local_clock_text.hpp"

namespace zelto::runner_tools {
namespace {

using memory::MemoryEditError;
using memory::MemoryEditResult;


// The result is a view into the caller's text and lives no longer than it.
std::optional<std::string_view> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Empty text stays empty, so a first fact does not follow a blank line.
void end_with_line_feed(std::string& text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
}

}  // namespace

std::filesystem::path daily_log_path(const std::filesystem::path& workspace, std::string_view date) {
  return memory::memory_log_folder_path(workspace) / (std::string(date) + ".md");
}

MemoryEditResult<DailyLogLine> append_daily_log(const MemoryWriter& writer, std::string_view text,
                                                std::optional<std::string_view> place, std::int64_t now) {
  const std::string normalized = writer.operations.normalize_fact_text(text);
  if (normalized.empty()) return memory::memory_message_error(std::string(pass_what_happened_text));
  // One conversion supplies both the time in the line and the date of the file, so they agree even
  // around midnight.
  const LocalDateAndTime local = local_date_and_time(now);
  std::string line = "- " + local.time;
  if (const auto where = non_blank(place)) {
    line += " · ";
    line += *where;
  }
  line += " · ";
  line += writer.operations.redact_secrets(normalized);

  const std::filesystem::path file = daily_log_path(writer.workspace, local.date);
  const memory::LockedMemoryFile locked = writer.locks.lock(file);
  auto appended = memory::append_markdown_line(locked, writer.workspace, line);
  if (!appended.ok()) return std::move(appended).error();
  return DailyLogLine{std::move(line), std::move(*appended)};
}

MemoryEditResult<std::optional<std::string>> append_memory_fact(const MemoryWriter& writer, std::string_view text,
                                                                std::optional<std::string_view> source,
                                                                std::int64_t now) {
  const std::string normalized = writer.operations.normalize_fact_text(text);
  if (normalized.empty()) return memory::memory_message_error(std::string(pass_the_fact_text));
  // Scrubbed as MEMORY.md will hold it, so a fact holding a secret is found
  // again and the bot is shown the line as stored.
  const std::string fact = writer.operations.redact_secrets(normalized);

  const std::filesystem::path file = memory::memory_md_path(writer.workspace);
  // Taken before the read and held through the save, so no other holder of this lock can change
  // the file in between and have its edit overwritten.
  const memory::LockedMemoryFile locked = writer.locks.lock(file);
  auto current = memory::read_existing_memory_file_text(file, writer.workspace);
  // Stopping here keeps a file that could not be read from being replaced by the new fact alone.
  if (!current) return memory::unreadable_memory_error(file);
  bool duplicate = false;
  memory::for_each_line(*current, [&](std::string_view line) {
    // The walk has no early exit, so lines after a match are just skipped.
    if (duplicate) return;
    const std::string key = writer.operations.fact_key(line);
    // Only ASCII case is ignored: "Likes Tea" repeats "likes tea", but "É" and "é" differ.
    duplicate = key.size() == fact.size() && text::equal_ignoring_ascii_case(key, fact);
  });
  // An empty optional is a success that wrote nothing.
  if (duplicate) return std::optional<std::string>();

  std::string line = writer.operations.format_fact_line(local_date_and_time(now).date, non_blank(source), fact);
  end_with_line_feed(*current);
  *current += line;
  *current += '\n';
  auto saved = writer.operations.save_memory_md(locked, *current);
  if (!saved.ok()) return std::move(saved).error();
  return std::optional<std::string>(std::move(line));
}

std::string format_memory_edit_error(const memory::MemoryEditError& error) { return error.message; }

}  // namespace zelto::runner_tools
