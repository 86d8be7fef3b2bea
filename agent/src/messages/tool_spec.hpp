// The description of a tool that a model receives, and its JSON form.
#pragma once

#include <span>
#include <string>

#include "base/src/json/writer.hpp"
#include "agent/src/messages/shared_json.hpp"
#include "agent/src/messages/shared_text.hpp"

namespace zelto::agent {

struct ToolSpec {
  SharedText name;
  SharedText description;
  SharedJson parameters;  // a JSON Schema object for the arguments
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// Writes {"name":…,"description":…,"parameters":…}: the keys in that fixed
// order, the schema's keys in byte order at every level. The writer cannot
// fail.
void tool_spec_to_json(const ToolSpec& spec, json::Writer& writer);
// Writes the tool declarations as an array of such objects.
void tool_specs_to_json(std::span<const ToolSpec> specs, json::Writer& writer);

// The compact texts of the above ("[]" for none).
std::string tool_spec_to_json(const ToolSpec& spec);
std::string tool_specs_to_json(std::span<const ToolSpec> specs);

}  // namespace zelto::agent
