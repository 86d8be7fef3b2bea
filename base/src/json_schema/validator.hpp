// zelto's JSON Schema validator: drafts 4, 6 and 7.
//
// `$schema` picks the draft ("http://json-schema.org/draft-04/schema#",
// "…draft-06…", "…draft-07…", with or without the "#", http or https); an
// absent or other `$schema` means draft 7. `format` and the other annotations
// are not checked.
//
// A schema is not compilable when a keyword that the draft applies has a
// value of the wrong JSON kind (a count that is not a non-negative integer, a
// `multipleOf` that is not above zero), a `type` names an unknown type, a
// `pattern` or a `patternProperties` key does not compile, a `$ref` cannot be
// resolved inside the document, `$ref`s form a cycle that consumes no part of
// the instance, or subschemas nest deeper than 128 levels.
//
// `$ref` follows only references inside the same document: JSON Pointer
// fragments (percent- and `~`-decoded) and the `$id`s (draft 4: `id`) that
// the document declares. Nothing is ever fetched or read from a file, because
// tool schemas come from outside (MCP servers). `pattern` is a PCRE2 search
// (UTF, UCP, ECMAScript-like `$`, `[^]` and `\uhhhh`) under match, depth and
// heap limits; a limit hit counts as no match.
//
// Errors come in a fixed order: keywords in the order below, object members
// in ascending key order, array items by index, `required` names in the
// order the schema lists them. Within one schema:
//   type, enum, const,
//   multipleOf, maximum, exclusiveMaximum, minimum, exclusiveMinimum,
//   maxLength, minLength, pattern,
//   items, additionalItems, maxItems, minItems, uniqueItems, contains,
//   required, properties, patternProperties, additionalProperties,
//   dependencies, propertyNames, maxProperties, minProperties,
//   allOf, anyOf, oneOf, not, if/then/else.
// A schema with `$ref` is the referenced schema alone (its siblings are
// ignored, as drafts 4 to 7 say).
//
// Messages follow one English template per keyword; {i} is the failing
// value and every value appears as compact JSON, cut after 80 characters
// with "…":
//   type                  {i} is not of type "integer"   (or "integer", "null")
//   enum                  {i} is not one of ["a","b"]
//   const                 5 was expected
//   multipleOf            {i} is not a multiple of 0.01
//   maximum, minimum      {i} is greater than the maximum of 3 / less than the minimum of 3
//   exclusiveMaximum, exclusiveMinimum (and draft 4's boolean forms)
//                         {i} is greater than or equal to the maximum of 3 / less than or equal to …
//   maxLength, minLength  {i} is too long (at most 2 characters) / too short (at least 1 character)
//   pattern               {i} does not match "^[a-z]+$"
//   additionalItems       Additional items are not allowed (2, 3 were unexpected)
//   maxItems, minItems    {i} is too long (at most 1 item) / too short (at least 3 items)
//   uniqueItems           {i} has non-unique elements
//   contains              {i} does not contain items matching the given schema
//   required              "path" is a required property
//   additionalProperties  Additional properties are not allowed ("x" was unexpected)
//   dependencies          "b" is a dependency of "a"
//   maxProperties         {i} has too many properties (at most 1)
//   minProperties         {i} does not have enough properties (at least 1)
//   anyOf, oneOf          {i} is not valid under any of the given schemas
//   oneOf                 {i} is valid under more than one of the given schemas
//   not                   {i} should not be valid under {"type":"integer"}
//   false                 False schema does not allow {i}
// Keywords that hold schemas report the errors found below them instead.
// An evaluation that nests so deeply that it would exhaust the stack fails
// with "The schema nests too deeply to check this value" (keyword "$ref").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::json_schema {

enum class Draft : std::uint8_t { draft4 = 4, draft6 = 6, draft7 = 7 };

struct ValidationError {
  // RFC 6901 pointer to the failing part of the instance; "" is the whole.
  std::string instance_pointer;
  // The keyword that failed ("type", "required", …; "false" for a false
  // schema). Draft 4's boolean exclusiveMaximum/Minimum report as
  // "maximum"/"minimum".
  std::string keyword;
  std::string message;
  // The missing member's name, for `required` only.
  std::optional<std::string> missing_property;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

struct CompiledSchema;

class Validator {
 public:
  // Compiles `schema`, or says why it is not compilable. The schema is
  // borrowed: it must outlive the validator.
  static Result<Validator> compile(const json::Value& schema);
  static Result<Validator> compile(json::Value&&) = delete;

  // Compiles `subschema`, which must be a value inside `document`, as a
  // schema of its own whose `$ref`s and `$id`s resolve within `document`.
  static Result<Validator> compile_subschema(const json::Value& document,
                                             const json::Value& subschema);
  static Result<Validator> compile_subschema(json::Value&&, const json::Value&) = delete;

  Validator(Validator&&) noexcept;
  Validator& operator=(Validator&&) noexcept;
  ~Validator();

  Draft draft() const;

  // Every error of `instance`, in the documented order.
  std::vector<ValidationError> validate(const json::Value& instance) const;
  // Whether `instance` has no error; stops at the first one.
  bool is_valid(const json::Value& instance) const;
  // The same, from `subschema` (a schema inside the compiled document that
  // this validator compiled, found by address); nullopt when it compiled no
  // such schema.
  std::optional<bool> is_valid_at(const json::Value& subschema, const json::Value& instance) const;

 private:
  explicit Validator(std::unique_ptr<const CompiledSchema> compiled);
  std::unique_ptr<const CompiledSchema> compiled_;
};

}  // namespace zelto::json_schema
