/*
 * Edits MEMORY.md in a workspace and formats the fact lines that go into it. The three edits share
 * one path: refuse empty arguments, lock the file, read it, find the single place of the old
 * passage, change the text in memory and hand it to save_memory_md. A passage that is absent or
 * occurs more than once ends the edit before anything is written. Fact lines are built by
 * format_fact_line and taken apart again by fact_key.
 */
#include "runner/tests/support/fake_memory_operations.hpp"

#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/memory/memory_listing.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"
#include "runner/src/bots/runner_tools/local_clock_text.hpp"

namespace zelto::testing {
namespace {

using memory::MemoryEditResult;
using memory::MemoryEditStatus;

// The one place of `passage` in MEMORY.md's text, or the error naming why
// there is not exactly one.
MemoryEditResult<std::size_t> unique_place(std::string_view text, std::string_view passage) {
  std::size_t count = 0;
  std::size_t first = std::string_view::npos;
  // The search resumes one byte further on, so overlapping matches count separately: "aa" occurs
  // twice in "aaa". Callers refuse an empty passage first, since it would match at every position.
  for (std::size_t at = text.find(passage); at != std::string_view::npos; at = text.find(passage, at + 1)) {
    if (count++ == 0) first = at;
  }
  if (count == 0) return memory::passage_not_found_error();
  if (count > 1) return memory::passage_not_unique_error(count);
  return first;
}

}  // namespace

MemoryEditStatus FakeMemoryOperations::save_memory_md(const memory::LockedMemoryFile& memory_md,
                                                      std::string_view text) {
  std::string whole(text);
  // A non-empty file ends with a newline, so text added later starts on a line of its own; empty
  // text stays empty.
  if (!whole.empty() && whole.back() != '\n') whole += '\n';
  // Recorded before the write, so the text is listed even if replacing the file fails.
  saved.push_back(whole);
  return memory::replace_markdown_file(memory_md, whole);
}

std::string FakeMemoryOperations::redact_secrets(std::string_view text) const { return std::string(text); }

std::string FakeMemoryOperations::normalize_fact_text(std::string_view text) const {
  std::string out;
  // Joining the words with single spaces folds line breaks and runs of white space, which keeps a
  // fact on one line.
  for (std::string_view word : text::split_unicode_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  // Leading bullets are removed one after another, so "- - likes tea" becomes "likes tea" and
  // format_fact_line does not put a second bullet in front.
  std::string_view rest = out;
  while (rest.starts_with("- ")) rest = text::trim_unicode(rest.substr(2));
  // Text that was nothing but bullets is left as a lone "-" because its trailing space is gone by
  // now; it counts as empty.
  if (rest == "-") rest = {};
  return std::string(rest);
}

std::string FakeMemoryOperations::format_fact_line(std::string_view date, std::optional<std::string_view> source,
                                                   std::string_view text) const {
  std::string line = "- " + std::string(date);
  // A source of white space alone is left out as if none had been given.
  if (source && !text::trim_unicode(*source).empty()) line += " · from " + std::string(text::trim_unicode(*source));
  return line + " · " + std::string(text);
}

std::string FakeMemoryOperations::fact_key(std::string_view line) const {
  std::string_view rest = text::trim_unicode(line);
  if (rest.starts_with("- ")) rest.remove_prefix(2);
  // The size is checked first so that the ten date characters exist. A line without a date and
  // separator keeps its whole text, apart from the bullet.
  if (rest.size() >= 10 && memory::is_date_name(rest.substr(0, 10)) && rest.substr(10).starts_with(" · ")) {
    rest.remove_prefix(10 + std::string_view(" · ").size());
    if (rest.starts_with("from ")) {
      // With "- 2024-05-01 · from work · likes tea" the date goes first, then "from work · ",
      // leaving "likes tea". If no separator follows, "from " belongs to the fact itself and
      // stays.
      const std::size_t dot = rest.find(" · ");
      if (dot != std::string_view::npos) rest.remove_prefix(dot + std::string_view(" · ").size());
    }
  }
  // Normalised like new facts, so lines that differ just in date, source or spacing get the same
  // key.
  return normalize_fact_text(rest);
}

MemoryEditStatus FakeMemoryOperations::replace_memory_passage(memory::MemoryFileLocks& locks,
                                                              const std::filesystem::path& workspace,
                                                              std::string_view old_text, std::string_view text) {
  if (old_text.empty()) return memory::memory_message_error("Pass the exact passage to change as old_text.");
  if (text.empty()) return memory::memory_message_error("Pass the new text.");
  // The lock object lives until the method returns, so reading, changing and saving happen under
  // the one lock; locking just for the save could lose an edit made in between.
  const auto locked = locks.lock(memory::memory_md_path(workspace));
  std::string current = memory::read_memory_file_text(locked.path(), workspace);
  auto place = unique_place(current, old_text);
  if (!place.ok()) return std::move(place).error();
  current.replace(*place, old_text.size(), text);
  return save_memory_md(locked, current);
}

MemoryEditStatus FakeMemoryOperations::remove_memory_passage(memory::MemoryFileLocks& locks,
                                                             const std::filesystem::path& workspace,
                                                             std::string_view old_text) {
  if (old_text.empty()) return memory::memory_message_error("Pass the exact passage to change as old_text.");
  const auto locked = locks.lock(memory::memory_md_path(workspace));
  std::string current = memory::read_memory_file_text(locked.path(), workspace);
  auto place = unique_place(current, old_text);
  if (!place.ok()) return std::move(place).error();
  // Just the passage goes; the white space or line break around it stays.
  current.erase(*place, old_text.size());
  return save_memory_md(locked, current);
}

MemoryEditResult<std::string> FakeMemoryOperations::supersede_memory_fact(memory::MemoryFileLocks& locks,
                                                                          const std::filesystem::path& workspace,
                                                                          std::string_view old_text,
                                                                          std::string_view text,
                                                                          std::optional<std::string_view> source,
                                                                          std::int64_t now) {
  if (old_text.empty()) return memory::memory_message_error("Pass the exact passage to change as old_text.");
  if (text.empty()) return memory::memory_message_error("Pass the new fact.");
  const auto locked = locks.lock(memory::memory_md_path(workspace));
  std::string current = memory::read_memory_file_text(locked.path(), workspace);
  auto place = unique_place(current, old_text);
  if (!place.ok()) return std::move(place).error();
  // The old passage stays in the file, struck through, and the new fact is added at the end.
  current.replace(*place, old_text.size(), "~~" + std::string(old_text) + "~~");
  const std::string line = format_fact_line(runner_tools::local_date_and_time(now).date, source,
                                            normalize_fact_text(text));
  // Without this the new fact would continue the file's last line when that has no newline.
  if (!current.empty() && current.back() != '\n') current += '\n';
  current += line + "\n";
  auto saved_status = save_memory_md(locked, current);
  if (!saved_status.ok()) return std::move(saved_status).error();
  // The caller gets the line as written, without its newline, and gets it just when the save
  // succeeded.
  return line;
}

}  // namespace zelto::testing
