// Fitting a model's tool arguments to the tool's parameter schema before
// validation: optional members sent as null are dropped, and values close
// to their declared type are converted ("5" for an integer, "true" for a
// boolean, 12 for a string). Nothing here fails; a value that cannot be
// converted stays as it is and validation then reports it.
//
// The walks stop descending 128 schemas deep.
#pragma once

#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "base/src/json_schema/validator.hpp"

namespace zelto::agent {

// The type names a schema declares: its `type` string, or the string
// elements of its `type` array; none otherwise.
std::vector<std::string_view> declared_types(const json::Value& schema);

// Whether null fits the schema as far as its types tell: its types hold
// "null", or a branch of its `anyOf` or `oneOf` accepts null (checked in
// that order); false when it has a `type`, `anyOf` or `oneOf` member of any
// kind; true for every other schema, also one that is not an object.
bool accepts_null(const json::Value& schema);

// Removes, from an object, each member that `properties` declares, whose
// value is null, that `required` does not list and whose schema does not
// accept null; other members are walked with their property schema, and
// the elements of an array with an object `items`. Undeclared members stay.
void remove_optional_nulls(json::Value& value, const json::Value& schema);

// The value converted toward the schema, in order: each `allOf` member in
// turn; for `anyOf`, then `oneOf`, unless the value already fits a branch,
// the first branch whose converted copy fits it; the declared types (with
// two or more, a value that has one of them is kept; otherwise the first
// type whose conversion changes the value wins); then, for a declared
// "object", each member with its property schema or an object
// `additionalProperties`, and for a declared "array", the elements with an
// object `items` or by position with an array `items`.
//
// Conversions: null becomes "" / 0 / false for string / integer and number
// / boolean; to "null" go "", the integer 0 and false; booleans become 0
// or 1 and "true" or "false"; the integers 0 and 1 become booleans; a
// number becomes its compact JSON text ("5.0", "1e+21"); a trimmed string
// of an optional sign and digits becomes an integer (64-bit signed range),
// and a trimmed decimal number (".5", "5.", "1e3"; no hex, inf or nan) a
// finite float; only "true" and "false" become booleans.
//
// A branch fits when it validates the value with its own validator, whose
// `$ref`s resolve within `schema`; a branch that does not compile fits
// nothing.
json::Value coerce_to_schema(json::Value value, const json::Value& schema);

// The same for `schema` inside `document`, with the branches' `$ref`s
// resolved within `document`. `document_validator` is the document's own
// validator, or null when it does not compile; branches are checked with it
// where it reaches them.
json::Value coerce_to_schema(json::Value value, const json::Value& schema, const json::Value& document,
                             const json_schema::Validator* document_validator);

}  // namespace zelto::agent
