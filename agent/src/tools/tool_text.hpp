// Small pieces of text and schema that the shell tools share.
#pragma once

#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::tools {

// "{text}\n\n{status}", or the status alone when the text is empty.
std::string append_status(std::string text, std::string_view status);

// "$ " and the first 60 characters of the command's first line (a "\r"
// before its line feed removed): how a command run is captioned.
std::string command_summary(std::string_view command);

// {"type": type, "description": description}; no description when empty.
json::Value schema_property(std::string_view type, std::string_view description = {});

// {"type": "object", "properties": ..., "required": [...]}.
json::Value object_schema(json::Object properties, json::Array required);

}  // namespace zelto::tools
