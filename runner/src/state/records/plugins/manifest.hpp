// A plugin as the marketplace describes it: its identity and display texts,
// the MCP servers it brings, the variables it needs, the skills it installs
// and hints about its tools. Read here by form only; manifest_check.hpp
// checks the content of one that comes from outside.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/plugins/server_spec.hpp"
#include "runner/src/state/records/plugins/skill_spec.hpp"
#include "runner/src/state/records/plugins/tool_hints.hpp"
#include "runner/src/state/records/plugins/variable_spec.hpp"

namespace zelto::plugins {

struct Manifest {
  std::string id;  // lowercase letters, digits and dashes once checked
  std::string name;
  std::string description;
  std::string version;
  std::string icon;  // a symbol image name such as "doc.richtext"
  std::optional<std::string> homepage;  // an empty text is kept
  std::string author;
  std::string category;
  bool featured = false;
  std::vector<std::string> tags;
  std::map<std::string, ServerSpec> servers;  // by server name
  std::vector<VariableSpec> variables;
  std::vector<SkillSpec> skills;
  ToolHints tools;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
// This order is the text form's and the array form's (fourteen elements).
template <>
inline constexpr auto fields<plugins::Manifest> = record("Manifest",
    field("id", &plugins::Manifest::id),
    field("name", &plugins::Manifest::name),
    field("description", &plugins::Manifest::description, defaulted),
    field("version", &plugins::Manifest::version, defaulted),
    field("icon", &plugins::Manifest::icon, defaulted),
    field("homepage", &plugins::Manifest::homepage, omit_when_absent),
    field("author", &plugins::Manifest::author, defaulted, omit_when_empty),
    field("category", &plugins::Manifest::category, defaulted, omit_when_empty),
    field("featured", &plugins::Manifest::featured, defaulted, omit_when_false),
    field("tags", &plugins::Manifest::tags, defaulted, omit_when_empty),
    field("servers", &plugins::Manifest::servers, defaulted),
    field("variables", &plugins::Manifest::variables, defaulted, omit_when_empty),
    field("skills", &plugins::Manifest::skills, defaulted, omit_when_empty),
    field("tools", &plugins::Manifest::tools, defaulted, omit_when_empty));
}  // namespace zelto::json

namespace zelto::plugins {

// The value form (local API answers, plugin requests): members in name byte
// order once printed; callers may add members of their own.
json::Value manifest_to_value(const Manifest& manifest);
// An object by member names or an array by position; any other value fails
// with "invalid type: …, expected struct Manifest". Checks the form only.
Result<Manifest> manifest_from_value(const json::Value& value);

// Compact text, members in declaration order.
std::string manifest_json(const Manifest& manifest);
Result<Manifest> read_manifest_json(std::string_view text);

}  // namespace zelto::plugins
