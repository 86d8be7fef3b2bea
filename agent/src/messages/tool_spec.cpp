/*
 * Serialises tool declarations through a json::Writer: the array form calls the single form for
 * each spec, and the string forms run the writer forms over a local buffer.
 */
#include "agent/src/messages/tool_spec.hpp"

namespace zelto::agent {

void tool_spec_to_json(const ToolSpec& spec, json::Writer& writer) {
  writer.begin_object();
  writer.key("name").write_string(spec.name);
  writer.key("description").write_string(spec.description);
  writer.key("parameters").write_value(spec.parameters);
  writer.end_object();
}

void tool_specs_to_json(std::span<const ToolSpec> specs, json::Writer& writer) {
  writer.begin_array();
  for (const ToolSpec& spec : specs) tool_spec_to_json(spec, writer);
  writer.end_array();
}

std::string tool_spec_to_json(const ToolSpec& spec) {
  std::string out;
  // The writer writes into `out` itself, which is therefore declared first.
  json::Writer writer(out);
  tool_spec_to_json(spec, writer);
  return out;
}

std::string tool_specs_to_json(std::span<const ToolSpec> specs) {
  std::string out;
  json::Writer writer(out);
  tool_specs_to_json(specs, writer);
  return out;
}

}  // namespace zelto::agent
