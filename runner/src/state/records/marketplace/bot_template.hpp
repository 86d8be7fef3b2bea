// A ready-made bot of the marketplace index: its profile, the plugins it
// works with, the routines a bot made from it gets and the notes its memory
// starts with. Read here by form only; marketplace/bot_template_check.hpp
// checks one that comes from the index.
#pragma once

#include <string>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::marketplace {

struct RoutineTemplate {
  std::string name;
  std::string schedule;  // in the routines' schedule language
  std::string prompt;

  friend bool operator==(const RoutineTemplate&, const RoutineTemplate&) = default;
};

struct BotTemplate {
  std::string id;
  std::string name;
  std::string summary;  // one line for people
  std::string description;
  std::string symbol_name = "sparkles";
  std::string accent = "indigo";
  std::string category;
  bool featured = false;
  std::string author;
  std::vector<std::string> plugins;  // marketplace plugin ids, known or not
  std::vector<RoutineTemplate> routines;
  std::vector<std::string> memory;

  friend bool operator==(const BotTemplate&, const BotTemplate&) = default;
};

}  // namespace zelto::marketplace

namespace zelto::json {
template <>
inline constexpr auto fields<marketplace::RoutineTemplate> = record("RoutineTemplate",
    field("name", &marketplace::RoutineTemplate::name),
    field("schedule", &marketplace::RoutineTemplate::schedule),
    field("prompt", &marketplace::RoutineTemplate::prompt));

// This order is the array form's (twelve elements).
template <>
inline constexpr auto fields<marketplace::BotTemplate> = record("BotTemplate",
    field("id", &marketplace::BotTemplate::id),
    field("name", &marketplace::BotTemplate::name),
    field("summary", &marketplace::BotTemplate::summary, defaulted),
    field("description", &marketplace::BotTemplate::description),
    field("symbol_name", &marketplace::BotTemplate::symbol_name, defaulted),
    field("accent", &marketplace::BotTemplate::accent, defaulted),
    field("category", &marketplace::BotTemplate::category, defaulted, omit_when_empty),
    field("featured", &marketplace::BotTemplate::featured, defaulted, omit_when_false),
    field("author", &marketplace::BotTemplate::author, defaulted, omit_when_empty),
    field("plugins", &marketplace::BotTemplate::plugins, defaulted, omit_when_empty),
    field("routines", &marketplace::BotTemplate::routines, defaulted, omit_when_empty),
    field("memory", &marketplace::BotTemplate::memory, defaulted, omit_when_empty));
}  // namespace zelto::json

namespace zelto::marketplace {

// Members in name byte order once printed.
json::Value bot_template_to_value(const BotTemplate& bot_template);
// An object by member names or an array by position; the reader's own
// error ("missing field `description`", …).
Result<BotTemplate> read_bot_template_value(const json::Value& value);

}  // namespace zelto::marketplace
