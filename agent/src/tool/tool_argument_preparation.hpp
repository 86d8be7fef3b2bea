// Turning the arguments a model wrote for a tool into the object the tool
// receives, or into the one error text the model reads instead. Every tool
// call goes through it: top-level, nested, and through the plain invoker of
// the coding tools.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json_schema/validator.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

// Null becomes {}, an object is copied, a string holding a JSON object
// becomes that object; anything else fails with "Tool arguments are not a
// JSON object: " and the string as sent, or the value's compact JSON. Then
// the tool's prepare_arguments, then validate_tool_arguments with its name
// and parameters(). `raw_arguments` is not changed.
Result<json::Value> prepare_tool_arguments(const Tool& tool, const json::Value& raw_arguments);

// Drops optional nulls and coerces a copy of `arguments` toward `schema`,
// then validates it: the coerced copy when it passes, or when the schema
// does not compile (logged once per tool name at debug; the tool still
// checks what it needs); otherwise fails with
//
//   Validation failed for tool "NAME":
//     - PATH: MESSAGE
//     - PATH: MESSAGE
//
//   Received arguments:
//   {pretty JSON of `arguments` as given, before any change}
//
// with LF line breaks and nothing after the JSON.
Result<json::Value> validate_tool_arguments(std::string_view tool_name, const json::Value& schema,
                                            const json::Value& arguments);

// The dotted path of an error: its instance pointer's non-empty pieces
// (not unescaped), then the missing name of a `required` error, joined with
// "."; "root" when there is none. "/edits/0/oldText" gives edits.0.oldText.
std::string validation_error_path(const json_schema::ValidationError& error);

}  // namespace zelto::agent
