/*
 * Turns one JSON value into a bot template and refuses it at the first content rule it breaks. The
 * id is tested before the name, and the name before the routines, so each later message can quote
 * a field that has already passed.
 */
#include "runner/src/plugins/marketplace/bot_template_check.hpp"

#include <algorithm>
#include <string>

#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/schedule/schedule_grammar.hpp"

namespace zelto::marketplace {
namespace {

bool is_template_id(std::string_view id) {
  // all_of is true for an empty range, hence the separate empty test: "daily-2" passes, while "",
  // "Daily" and "a_b" do not.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool is_blank(std::string_view text) { return text::trim_unicode(text).empty(); }

}  // namespace

Result<BotTemplate> bot_template_from_value(const json::Value& value) {
  auto read = read_bot_template_value(value);
  if (!read.ok()) return fail("Not a bot template: " + read.error().message());
  BotTemplate bot_template = std::move(*read);
  if (!is_template_id(bot_template.id)) {
    return fail("A bot template id is lowercase letters, digits, and dashes; " + text::quote_text(bot_template.id) +
                " is not.");
  }
  if (is_blank(bot_template.name) || is_blank(bot_template.description)) {
    return fail("The bot template " + bot_template.id + " needs a name and a description.");
  }
  for (const RoutineTemplate& routine : bot_template.routines) {
    if (is_blank(routine.name) || is_blank(routine.prompt)) {
      return fail("A routine of " + bot_template.name + " needs a name and a prompt.");
    }
    // Parsed only to see that it can be; the result is dropped and the template keeps the schedule
    // as written.
    auto schedule = schedule::parse_schedule(routine.schedule);
    if (!schedule.ok()) {
      return fail(bot_template.name + " \u00b7 " + routine.name + ": " + schedule.error().message());
    }
  }
  return bot_template;
}

}  // namespace zelto::marketplace
