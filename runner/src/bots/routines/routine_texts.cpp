/*
 * Normalises the white space of a routine's name or check script before measuring it, so
 * surrounding padding never counts toward a limit.
 */
#include "runner/src/bots/routines/routine_texts.hpp"

#include "agent/src/codemode/source.hpp"
#include "base/src/text/columns.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::routines {

Result<std::string> clean_routine_name(std::string_view name) {
  std::string cleaned;
  // "  Daily \n report " comes out as "Daily report", 12 characters.
  for (const std::string_view word : text::split_unicode_white_space(name)) {
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += word;
  }
  if (cleaned.empty()) return fail(std::string(no_name_text));
  if (text::char_count(cleaned) > max_routine_name_chars) return fail(std::string(long_name_text));
  return cleaned;
}

Result<std::optional<std::string>> clean_routine_text(std::string_view check) {
  const std::string_view trimmed = text::trim_unicode(check);
  if (trimmed.empty()) return std::optional<std::string>();
  if (text::char_count(trimmed) > max_routine_check_chars) return fail(std::string(long_check_text));
  // Only whether the options line reads matters here: the parsed options are dropped and the
  // trimmed script is returned whole.
  ZELTO_TRY_STATUS(codemode::parse_script_options(trimmed));
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace zelto::routines
