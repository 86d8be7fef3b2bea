/*
 * Edits MEMORY.md as one string in memory and writes it back whole. Each passage edit checks its
 * arguments, takes the file's lock, reads the text, finds the single place of the passage, changes
 * the string and hands it to save_memory_md, which redacts secrets before the file is replaced.
 * The lock object lives until the edit returns, so the read and the write belong together. The
 * fact-line helpers build and take apart the "- date · from source · text" form that the edits
 * rely on.
 */
#include "runner/src/bots/memory/memory_edits.hpp"

#include "base/src/text/regex.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/bots/memory/memory_text.hpp"
#include "base/src/text/secret_scrubbing.hpp"

namespace zelto::memory {
namespace {

constexpr std::string_view middle_dot = "·";

// An optional date with an optional middle dot after it, then an optional
// "from {source} ·".
const Regex& fact_prefix_pattern() {
  // Both parts are optional, so a line without them matches with length zero and loses nothing. A
  // source counts only with a middle dot after it: "from the user · Likes tea" loses its start,
  // while "from Paris" stays whole. Compiled once, on first use.
  static const Regex pattern =
      Regex::compile(R"(^(?:\d{4}-\d{2}-\d{2}\s*·?\s*)?(?:from [^·]*·\s*)?)").value();
  return pattern;
}

std::string_view drop_leading_dashes(std::string_view text) {
  while (text.starts_with("- ")) text.remove_prefix(2);
  return text;
}

// White space, "~" and "·" trimmed from both ends.
std::string_view trim_marks(std::string_view text) {
  // Trimming one kind of mark can uncover another, so the passes go on until one removes nothing.
  // For "~ ·" the first pass takes both marks and leaves a blank, the second takes the blank, and
  // the third finds no change.
  for (;;) {
    const std::size_t before = text.size();
    text = text::trim_unicode(text);
    while (text.starts_with('~')) text.remove_prefix(1);
    while (text.ends_with('~')) text.remove_suffix(1);
    while (text.starts_with(middle_dot)) text.remove_prefix(middle_dot.size());
    while (text.ends_with(middle_dot)) text.remove_suffix(middle_dot.size());
    if (text.size() == before) return text;
  }
}

struct LineSpan {
  std::size_t start = 0;  // the line's first byte
  std::size_t end = 0;    // its line feed, or the end of the text
};

LineSpan line_around(std::string_view text, std::size_t offset) {
  // At offset 0 there is nothing before to search, and offset - 1 would wrap round to a search of
  // the whole text. In "a\nbc\n" offset 2 finds the feed at 1, so the line runs from 2 to its own
  // feed at 4.
  const std::size_t feed_before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const std::size_t start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
  const std::size_t end = std::min(text.find('\n', offset), text.size());
  return {start, end};
}

MemoryEditResult<std::string_view> passage_on_one_line(std::string_view old_text) {
  // Trimmed before the line check, so a passage that merely ends in a line feed is still accepted.
  const std::string_view needle = text::trim_unicode(old_text);
  if (needle.empty()) return memory_message_error(std::string(pass_old_text_text));
  if (needle.find('\n') != std::string_view::npos) return memory_message_error(std::string(passage_spans_lines_text));
  return needle;
}

}  // namespace

MemoryEditStatus save_memory_md(const LockedMemoryFile& memory_md, std::string_view text) {
  // Redaction comes first, so the size limit in replace_markdown_file applies to the text that is
  // really stored, with its added line feed.
  std::string clean = text::redact_secrets(text);
  if (!clean.empty() && clean.back() != '\n') clean += '\n';
  return replace_markdown_file(memory_md, clean);
}

MemoryEditStatus ScrubbingMemoryMdWriter::save_memory_md(const LockedMemoryFile& memory_md, std::string_view text) {
  // The namespace is needed: the bare name would find this member and call it again without end.
  return memory::save_memory_md(memory_md, text);
}

std::string normalize_fact_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (const std::string_view word : text::split_unicode_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // Dashes are dropped after the joining, so a dash parted from its text by a line feed or several
  // blanks also counts as "- ".
  return std::string(text::trim_unicode(drop_leading_dashes(joined)));
}

std::string format_fact_line(std::string_view date, std::optional<std::string_view> source, std::string_view text) {
  std::string line = "- ";
  line += date;
  if (source) {
    const std::string_view from = text::trim_unicode(*source);
    if (!from.empty()) {
      line += " · from ";
      line += from;
    }
  }
  line += " · ";
  line += text;
  return line;
}

// The dashes must go before the pattern is tried, because it matches at the start of the text
// only. The end of the whole match is then the number of bytes to cut.
std::string fact_key(std::string_view line) {
  std::string_view rest = text::trim_unicode(drop_leading_dashes(text::trim_unicode(line)));
  if (const auto prefix = fact_prefix_pattern().find(rest)) rest.remove_prefix((*prefix)[0]->end);
  return normalize_fact_text(rest);
}

MemoryEditResult<PassagePlace> locate_memory_passage(std::string_view text, std::string_view old_text) {
  const std::string_view needle = text::trim_unicode(old_text);
  if (needle.empty()) return memory_message_error(std::string(pass_old_text_text));
  std::size_t count = 0;
  std::size_t first = 0;
  // Counts on after the second hit because the error states the number of places. Each search
  // starts behind the last hit, so hits never overlap.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    if (count++ == 0) first = at;
  }
  if (count == 0) return passage_not_found_error();
  if (count > 1) return passage_not_unique_error(count);
  // Offset and length are those of the trimmed passage, so white space around it in the file is
  // left alone by the edits.
  return PassagePlace{first, needle.size()};
}

MemoryEditStatus replace_memory_passage(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                        std::string_view old_text, std::string_view new_text) {
  const std::string replacement = normalize_fact_text(new_text);
  if (replacement.empty()) return memory_message_error(std::string(pass_new_text_text));
  // locate_memory_passage makes the same check, but only after the lock and the read; here a blank
  // passage fails without touching the file.
  if (text::trim_unicode(old_text).empty()) return memory_message_error(std::string(pass_old_text_text));
  const LockedMemoryFile memory_md = locks.lock(memory_md_path(workspace));
  std::optional<std::string> read = read_existing_memory_file_text(memory_md.path(), workspace);
  if (!read) return unreadable_memory_error(memory_md.path());
  std::string text = std::move(*read);
  const auto place = locate_memory_passage(text, old_text);
  if (!place.ok()) return place.error();
  text.replace(place->offset, place->length, replacement);
  return save_memory_md(memory_md, text);
}

MemoryEditStatus remove_memory_passage(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                       std::string_view old_text) {
  if (const auto checked = passage_on_one_line(old_text); !checked.ok()) return checked.error();
  const LockedMemoryFile memory_md = locks.lock(memory_md_path(workspace));
  std::optional<std::string> read = read_existing_memory_file_text(memory_md.path(), workspace);
  if (!read) return unreadable_memory_error(memory_md.path());
  std::string text = std::move(*read);
  const auto place = locate_memory_passage(text, old_text);
  if (!place.ok()) return place.error();
  const LineSpan line = line_around(text, place->offset);
  // A copy of the line, tried without the passage before the text is changed. Cutting "Likes tea"
  // from "- 2025-03-01 · Likes tea" leaves a bare date, whose fact_key is empty, so the whole line
  // goes.
  std::string rest = text.substr(line.start, line.end - line.start);
  rest.erase(place->offset - line.start, place->length);
  if (!trim_marks(fact_key(rest)).empty()) {
    text.replace(line.start, line.end - line.start, rest);
  } else {
    // The line's feed goes with it, or an empty line would remain. A last line without a feed ends
    // at the end of the text, where there is nothing more to take.
    const std::size_t through = line.end < text.size() ? line.end + 1 : line.end;
    text.erase(line.start, through - line.start);
  }
  return save_memory_md(memory_md, text);
}

MemoryEditResult<std::string> supersede_memory_fact(MemoryFileLocks& locks, const std::filesystem::path& workspace,
                                                    std::string_view old_text, std::string_view new_text,
                                                    std::optional<std::string_view> source, std::string_view date) {
  const std::string fact = normalize_fact_text(new_text);
  if (fact.empty()) return memory_message_error(std::string(pass_new_fact_text));
  if (const auto checked = passage_on_one_line(old_text); !checked.ok()) return checked.error();
  const LockedMemoryFile memory_md = locks.lock(memory_md_path(workspace));
  std::optional<std::string> read = read_existing_memory_file_text(memory_md.path(), workspace);
  if (!read) return unreadable_memory_error(memory_md.path());
  std::string text = std::move(*read);
  const auto place = locate_memory_passage(text, old_text);
  if (!place.ok()) return place.error();
  const LineSpan line = line_around(text, place->offset);
  // A view into `text`, so the struck line has to be built from it before `text` is changed.
  const std::string_view content = text::trim_unicode(
      drop_leading_dashes(std::string_view(text).substr(line.start, line.end - line.start)));
  // "- 2025-03-01 · Likes tea" superseded on 2025-04-02 becomes "- ~~2025-03-01 · Likes tea~~ ·
  // superseded 2025-04-02". A line already struck keeps its first date, and the new fact is still
  // added.
  if (!content.starts_with("~~")) {
    std::string struck = "- ~~" + std::string(content) + "~~ · superseded " + std::string(date);
    text.replace(line.start, line.end - line.start, struck);
  }
  // Without this feed the new fact would run on from an unfinished last line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string added = format_fact_line(date, source, fact);
  text += added;
  text += '\n';
  if (auto saved = save_memory_md(memory_md, text); !saved.ok()) return std::move(saved).error();
  // The line as stored, so the bot is told what its memory now says.
  return text::redact_secrets(added);
}

}  // namespace zelto::memory
