// Where each schema of a document stands: its base URI and nesting depth,
// and the resources and plain-name anchors that its `$id`s declare. `$ref`s
// resolve against this index alone, so nothing outside the document is ever
// reached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/src/base/result.hpp"
#include "agent/src/json/value.hpp"
#include "agent/src/json_schema/validator.hpp"

namespace zelto::json_schema {

// Schemas nest at most this deep; deeper is not compilable, and the
// recursive walks of tool schemas stop descending here.
inline constexpr std::uint32_t kMaxSchemaDepth = 128;

// The draft that `$schema` selects (draft 7 when absent or unknown).
Draft draft_of(const json::Value& document);

// Calls `visit` for every subschema that `schema` holds under a keyword the
// draft applies (also `definitions`), in a fixed keyword order.
void for_each_subschema(const json::Value& schema, Draft draft,
                        const std::function<void(const json::Value&)>& visit);

struct SchemaPlace {
  const json::Value* value = nullptr;
  std::string base;  // the base URI in force inside this schema
  std::uint32_t depth = 0;
};

class SchemaIndex {
 public:
  SchemaIndex(const json::Value& document, Draft draft);

  // The place of a schema position of the document (a value reached from
  // the document through subschema keywords alone), or nullopt.
  std::optional<SchemaPlace> find(const json::Value& value) const;

  // The base URI of the document itself.
  const std::string& document_base() const { return root_base_; }

  // Resolves `reference`, met in a schema whose base URI is `base`, to a
  // value of the document, or fails with the reason.
  Result<SchemaPlace> resolve(std::string_view reference, const std::string& base) const;

 private:
  struct Entry {
    std::string base;
    std::uint32_t depth;
  };
  void add(const json::Value& schema, const std::string& outer_base, std::uint32_t depth);
  Result<SchemaPlace> follow_pointer(const json::Value& root, std::string_view pointer,
                                     std::string_view reference) const;

  Draft draft_;
  std::string root_base_;
  std::unordered_map<const json::Value*, Entry> places_;
  std::unordered_map<std::string, const json::Value*> resources_;
  std::unordered_map<std::string, const json::Value*> anchors_;
};

}  // namespace zelto::json_schema
