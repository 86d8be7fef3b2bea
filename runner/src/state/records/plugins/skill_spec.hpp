// Instructions that a plugin brings for bots: installed as a Markdown file
// of the plugin's folder and offered to bots by name and description.
#pragma once

#include <string>

#include "base/src/json/record.hpp"

namespace zelto::plugins {

struct SkillSpec {
  std::string name;
  std::string description;  // one line
  std::string content;      // Markdown

  friend bool operator==(const SkillSpec&, const SkillSpec&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
template <>
inline constexpr auto fields<plugins::SkillSpec> = record("SkillSpec",
    field("name", &plugins::SkillSpec::name),
    field("description", &plugins::SkillSpec::description, defaulted),
    field("content", &plugins::SkillSpec::content));
}  // namespace zelto::json
