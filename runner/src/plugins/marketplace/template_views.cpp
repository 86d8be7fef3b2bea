/*
 * Builds the JSON that clients see by copying a template's value and adding a text to each routine
 * that is an object; the input stays unchanged. The collecting function turns each template into a
 * value first and keeps the order given.
 */
#include "runner/src/plugins/marketplace/template_views.hpp"

namespace zelto::marketplace {
namespace {

// Every failure ends in JSON null, not an error, so one bad schedule does not cost the client the
// whole template.
json::Value schedule_text(const json::Value* schedule, const roster::ScheduleService& schedules) {
  if (schedule == nullptr || !schedule->is_string()) return json::Value();
  auto parsed = schedules.parse_schedule(schedule->as_string());
  if (!parsed.ok()) return json::Value();
  std::string described = schedules.describe_schedule(*parsed);
  if (described.empty()) return json::Value();
  return json::Value(std::move(described));
}

}  // namespace

json::Value template_view(const json::Value& template_value, const roster::ScheduleService& schedules) {
  json::Value view = template_value;
  // The template's value has to be a JSON object.
  json::Object& members = view.as_object();
  json::Value* routines = members.find("routines");
  if (routines == nullptr) {
    members.set("routines", json::Value());
    return view;
  }
  if (!routines->is_array()) return view;
  for (json::Value& routine : routines->as_array()) {
    if (!routine.is_object()) continue;
    // The text is finished before set() changes the routine, so the pointer from find() is not
    // used afterwards.
    json::Value text = schedule_text(routine.find("schedule"), schedules);
    routine.as_object().set("schedule_text", std::move(text));
  }
  return view;
}

json::Array collect_template_views(std::span<const BotTemplate* const> templates,
                                   const roster::ScheduleService& schedules) {
  json::Array views;
  views.reserve(templates.size());
  for (const BotTemplate* bot_template : templates) {
    views.push_back(template_view(bot_template_to_value(*bot_template), schedules));
  }
  return views;
}

}  // namespace zelto::marketplace
