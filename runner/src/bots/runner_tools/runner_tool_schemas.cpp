/*
 * Builds the JSON Schema for each runner tool's arguments. runner_tool_parameters picks the tool's
 * list of Property rows and object_schema turns them into one object schema, with the texts
 * overloads and thinking_choices filling the enums. The only input that varies at run time is the
 * provider id list, which current_provider_ids can read from the stored credentials beforehand.
 * Rules that tie one argument to another are not expressed in the schemas, so the code that runs a
 * tool has to check them.
 */
#include "runner/src/bots/runner_tools/runner_tool_schemas.hpp"

#include <optional>
#include <utility>

#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::runner_tools {
namespace {

// One row of a schema, filled by position in the tables below, so the field order matters. In a
// row, {} for choices means no enum at all, which differs from an empty array: that would be
// written as an enum no value can match. The views must outlive the call to object_schema; the
// literals used here do.
struct Property {
  std::string_view name;
  std::string_view type;
  std::optional<json::Array> choices;
  std::string_view description;  // empty: the property has none
};

json::Array texts(std::span<const std::string_view> values) {
  json::Array out;
  out.reserve(values.size());
  for (std::string_view each : values) out.emplace_back(std::string(each));
  return out;
}

// For ids held as strings, such as the provider list; each one is copied into the array.
json::Array texts(std::span<const std::string> values) { return json::Array(values.begin(), values.end()); }

// {type: object, properties, required (when any), additionalProperties:
// false}; the Value keeps every object's keys in byte order.
json::Value object_schema(std::vector<Property> properties, std::vector<std::string_view> required) {
  // Properties are gathered first and then placed under the outer object. additionalProperties
  // false makes a misspelt argument name a schema error instead of something silently ignored.
  json::Object members;
  for (Property& property : properties) {
    json::Object schema{{"type", std::string(property.type)}};
    // The rows were taken by value, so their choices can be moved out instead of copied.
    if (property.choices) schema.set("enum", std::move(*property.choices));
    if (!property.description.empty()) schema.set("description", std::string(property.description));
    members.set(std::string(property.name), std::move(schema));
  }
  json::Object out{{"type", "object"}, {"properties", std::move(members)}, {"additionalProperties", false}};
  // Left out when nothing is required, as for recall, so {} is then a valid set of arguments.
  if (!required.empty()) out.set("required", texts(required));
  return out;
}

// With the default the list has eight entries starting "default", "off", "minimal"; without it,
// the seven levels. Editing needs the extra word because leaving thinking out is also allowed
// there and could not say "go back to the default".
json::Array thinking_choices(bool with_default) {
  json::Array out;
  if (with_default) out.emplace_back("default");
  for (std::string_view level : thinking_level_names) out.emplace_back(std::string(level));
  return out;
}

constexpr std::string_view check_description =
    "JavaScript run before each run, returning what needs you or nothing; \"\" on edit removes it";

}  // namespace

// provider_ids must not be empty for create_bot and edit_bot, or their provider enum would accept
// no value. The ids are copied into the schema, so the span need only live for the call.
json::Value runner_tool_parameters(RunnerToolKind kind, std::span<const std::string> provider_ids) {
  switch (kind) {
    case RunnerToolKind::list_teammates:
      return object_schema({}, {});
    case RunnerToolKind::message_bot:
      return object_schema(
          {
              {"bot_id", "string", {}, "The teammate's id, from the user's @mention or list_teammates"},
              {"message", "string", {}, "What you want them to do, with the context they need"},
          },
          {"bot_id", "message"});
    case RunnerToolKind::create_bot:
      // The model is a plain string: the ids that fit depend on the provider chosen, which this
      // schema does not tie together. The same holds for whether the model takes the thinking
      // level.
      return object_schema(
          {
              {"name", "string", {}, "Short name, one or two words"},
              {"description", "string", {},
               "What it does and how it should work: scope, standards, tone, constraints, and what to ask before "
               "acting"},
              {"provider", "string", texts(provider_ids), "Defaults to your own provider"},
              {"model", "string", {}, "A model id the provider offers. Defaults to the provider's default model"},
              {"thinking", "string", thinking_choices(false),
               "How much the model thinks, a level the model takes. Defaults to the model's default"},
              {"workdir", "string", {},
               "Working directory for its tools. Defaults to a private workspace under the CLI home; give it your "
               "own path to share files"},
          },
          {"name", "description"});
    case RunnerToolKind::edit_bot:
      // Only bot_id is required, so an edit can carry just the fields to change; even an edit with
      // no change at all passes the schema.
      return object_schema(
          {
              {"bot_id", "string", {}, "The bot's id, from the user's @mention or list_teammates"},
              {"name", "string", {}, "New name, one or two words"},
              {"description", "string", {}, "New complete description of what it does and how it should work"},
              {"provider", "string", texts(provider_ids),
               "Another provider starts on its default model and thinking, unless you pass them too"},
              {"model", "string", {}, "A model id the provider offers, or default for the provider's default model"},
              {"thinking", "string", thinking_choices(true),
               "How much the model thinks: a level the model takes, or default"},
              {"workdir", "string", {}, "New working directory for its tools"},
          },
          {"bot_id"});
    // The braces give this case its own scope, since memory_update declares another array named
    // actions.
    case RunnerToolKind::routines: {
      static constexpr std::array<std::string_view, 7> actions{"list",   "create", "edit", "pause",
                                                               "resume", "run",    "delete"};
      // Only action is required because the other arguments depend on it. {"action": "edit"}
      // without a routine passes the schema, so that has to be caught when the tool runs.
      return object_schema(
          {
              {"action", "string", texts(actions), {}},
              {"routine", "string", {}, "The routine's name, for edit, pause, resume, run, and delete"},
              {"name", "string", {}, "A short name, for create or a rename"},
              {"schedule", "string", {}, "every 30m, every 2h, every 1d, or five cron fields like 0 9 * * 1-5"},
              {"prompt", "string", {}, "What to do on each run, as an instruction to yourself"},
              {"check", "string", {}, check_description},
              {"enabled", "boolean", {}, "create: start it on (default) or paused"},
          },
          {"action"});
    }
    case RunnerToolKind::search_plugins:
      return object_schema({{"query", "string", {}, "Words to match against names, descriptions, and tags"}}, {});
    case RunnerToolKind::install_plugin:
      return object_schema({{"plugin", "string", {}, "The plugin's id or name from search_plugins"}}, {"plugin"});
    case RunnerToolKind::connect_plugin:
      return object_schema({{"plugin", "string", {}, "The plugin's id or name"}}, {"plugin"});
    case RunnerToolKind::memory_update: {
      static constexpr std::array<std::string_view, 4> actions{"append", "replace", "remove", "supersede"};
      // As with routines, which of text and old_text an action needs is told only in their
      // descriptions: {"action": "remove"} alone passes the schema.
      return object_schema(
          {
              {"action", "string", texts(actions), {}},
              {"text", "string", {}, "The fact itself, for append, replace, or supersede"},
              {"old_text", "string", {}, "The exact, unique existing passage, for replace, supersede, or remove"},
          },
          {"action"});
    }
    case RunnerToolKind::memory_log:
      return object_schema({{"text", "string", {}, "One line about what happened"}}, {"text"});
    case RunnerToolKind::recall:
      // The forms of since and until and the default of limit are given as description text only;
      // the schema itself checks no date format and no range.
      return object_schema(
          {
              {"query", "string", {}, "Words to look for; a line matching any of them is a hit"},
              {"since", "string", {}, "24h, 3d, 2w, today, yesterday, or YYYY-MM-DD"},
              {"until", "string", {}, "Same forms as since"},
              {"limit", "integer", {}, "Most hits to return, default 20"},
          },
          {});
  }
  // Reached only for a value outside the enumerators. The switch has no default case, which lets a
  // compiler warn when a new kind has no schema.
  return object_schema({}, {});
}

std::vector<std::string> current_provider_ids(app::App& app) {
  // The ids come back as owned strings, so schemas can be built from them after the lock is
  // released. They are a snapshot: a provider added later shows up at the next call.
  return credentials::room(app).record.with_lock(
      [&](const credentials::Credentials& stored) { return credentials::credentials_service(app).list_provider_ids(stored); });
}

}  // namespace zelto::runner_tools
