// Bot templates as local clients see them: the template's value with each
// routine's schedule described in words.
#pragma once

#include <span>

#include "base/src/json/value.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/records/marketplace/bot_template.hpp"

namespace zelto::marketplace {

// `routines` is null for a template without routines; each routine gains
// `schedule_text`, null when its schedule is not a string, does not parse
// or has no description.
json::Value template_view(const json::Value& template_value, const roster::ScheduleService& schedules);
json::Array collect_template_views(std::span<const BotTemplate* const> templates,
                                   const roster::ScheduleService& schedules);

}  // namespace zelto::marketplace
