/*
 * Replaces exact pieces of a text and converts its line endings. Matching works on text with "\n"
 * endings only, so a caller detects the ending and normalises before apply_edits, and can use
 * to_crlf afterwards to restore CRLF. Edits are first all located in the unchanged text, then
 * checked for overlap, and only then written out, so a failure yields a message and no partly
 * edited text.
 */
#include "agent/src/tools/text_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zelto::tools {
namespace {

std::uint64_t count_byte(std::string_view text, char byte) {
  std::uint64_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, byte, static_cast<std::size_t>(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// The first occurrence of `needle` at or after `from`, or npos.
std::size_t find_from(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

}  // namespace

LineEnding detect_line_ending(std::string_view text) {
  const std::uint64_t line_feeds = count_byte(text, '\n');
  const std::uint64_t pairs = count_occurrences(text, "\r\n");
  // Each pair contains one line feed, so the subtraction cannot wrap. A tie goes to LF: "a\r\nb\n"
  // has one pair and one bare line feed, and 1 > 1 is false.
  return pairs > line_feeds - pairs ? LineEnding::crlf : LineEnding::lf;
}

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t cr = text.find('\r', at);
    if (cr == std::string_view::npos) break;
    out.append(text.substr(at, cr - at));
    out += '\n';
    at = cr + 1;
    if (at < text.size() && text[at] == '\n') ++at;  // the pair's line feed is the one written
  }
  out.append(text.substr(at));
  return out;
}

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) break;
    out.append(text.substr(at, lf - at));
    // Expects text without carriage returns before line feeds: a "\r\n" already present would come
    // out as "\r\r\n".
    out += "\r\n";
    at = lf + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::uint64_t count_occurrences(std::string_view haystack, std::string_view needle) {
  std::uint64_t count = 0;
  // Stepping by the needle's size skips overlapping matches, so "aa" occurs once in "aaa". An
  // empty needle would never advance, which is why apply_edits rejects one before counting.
  for (std::size_t at = find_from(haystack, needle, 0); at != std::string_view::npos;
       at = find_from(haystack, needle, at + needle.size()))
    ++count;
  return count;
}

Result<AppliedEdits> apply_edits(std::string_view text, const std::vector<EditSpec>& edits, std::string_view path) {
  // Returning early also keeps plans.front() below from being reached with no plans.
  if (edits.empty()) return AppliedEdits{std::string(text), 1};
  std::vector<EditPlan> plans;
  plans.reserve(edits.size());
  for (const EditSpec& edit : edits) {
    // The text holds only "\n", so an old text sent with "\r\n" could not match unless normalised
    // too.
    const std::string old_text = normalize_line_endings(edit.old_text);
    if (old_text.empty()) return fail(fmt::format("Could not edit file: {}. oldText must not be empty.", path));
    const std::size_t first = find_from(text, old_text, 0);
    if (first == std::string_view::npos)
      return fail(fmt::format("Could not find oldText in {}. The text must match exactly, including whitespace and "
                              "indentation.\nSearched for:\n{}",
                              path, edit.old_text));
    // Counting resumes after the first match, so the message can give the full number.
    const std::uint64_t count = 1 + count_occurrences(text.substr(first + old_text.size()), old_text);
    if (count > 1)
      return fail(fmt::format("Found {} occurrences of oldText in {}. It must be unique; include more surrounding "
                              "context.\nSearched for:\n{}",
                              count, path, edit.old_text));
    plans.push_back(EditPlan{first, first + old_text.size(), &edit});
  }
  std::stable_sort(plans.begin(), plans.end(), [](const EditPlan& a, const EditPlan& b) { return a.start < b.start; });
  // Once sorted by start, comparing neighbours is enough to find any overlap. Ranges that merely
  // touch, such as [0, 3) and [3, 5), are allowed.
  for (std::size_t i = 1; i < plans.size(); ++i)
    if (plans[i].start < plans[i - 1].end)
      return fail(fmt::format("Overlapping edits in {}. Merge edits that touch the same region into one.", path));

  AppliedEdits applied;
  applied.text.reserve(text.size());
  std::size_t at = 0;
  for (const EditPlan& plan : plans) {
    // Offsets refer to the original text, so a replacement of another length does not shift later
    // edits.
    applied.text.append(text.substr(at, plan.start - at));
    applied.text.append(normalize_line_endings(plan.edit->new_text));
    at = plan.end;
  }
  applied.text.append(text.substr(at));
  applied.first_changed_line = 1 + count_byte(text.substr(0, plans.front().start), '\n');
  return applied;
}

}  // namespace zelto::tools
