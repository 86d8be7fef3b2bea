// The base URIs and `$id`s of a schema document, and the resolution of
// `$ref`s against them. Only values of the same document are ever reached:
// nothing is fetched or read from a file.
//
// Most tool schemas declare no `$id`, so the document is searched for them
// only when a reference needs one (a plain-name fragment, or a URI that is
// not yet known); until then the ids met while compiling are enough.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json_schema/validator.hpp"

namespace zelto::json_schema {

// Schemas nest at most this deep; deeper is not compilable, and the
// recursive walks of tool schemas stop descending here.
inline constexpr std::uint32_t kMaxSchemaDepth = 128;

// The draft that `$schema` selects (draft 7 when absent or unknown).
Draft draft_of(const json::Value& document);

// Calls `visit` for every subschema that `schema` holds under a keyword the
// draft applies (also `definitions`), with the keyword's name.
void for_each_subschema(const json::Value& schema, Draft draft,
                        const std::function<void(const json::Value&)>& visit);

// An interned base URI.
using BaseId = std::uint32_t;

struct SchemaPlace {
  const json::Value* value = nullptr;
  BaseId base = 0;  // the base URI in force where the value stands
  std::uint32_t depth = 0;
};

class SchemaIds {
 public:
  SchemaIds(const json::Value& document, Draft draft);

  // The base of the document itself.
  static constexpr BaseId kDocumentBase = 0;
  const std::string& uri(BaseId base) const { return bases_[base]; }

  // The base in force inside `schema`, which stands at `outer` and `depth`
  // and has the id member `id` (may be null); records the id.
  BaseId enter(const json::Value& schema, const json::Value* id, BaseId outer, std::uint32_t depth);

  // Resolves `reference`, met where `base` is in force, to a value of the
  // document, or fails with the reason.
  Result<SchemaPlace> resolve(std::string_view reference, BaseId base);

  // Where `value` stands among the subschemas of the document; nullopt when
  // it is none of them.
  std::optional<SchemaPlace> locate(const json::Value& value);

 private:
  struct Resource {
    BaseId base;   // its URI, in force inside it
    BaseId outer;  // in force where it stands
    const json::Value* root;
    std::uint32_t depth;
  };
  struct Anchor {
    BaseId outer;
    const json::Value* target;
    std::uint32_t depth;
  };

  BaseId intern(std::string uri);
  const Resource* find_resource(BaseId base) const;
  const Anchor* find_anchor(const std::string& key) const;
  void scan_once();
  Result<SchemaPlace> follow_pointer(const Resource& resource, std::string_view pointer,
                                     std::string_view reference);

  const json::Value& document_;
  Draft draft_;
  bool scanned_ = false;
  // Maps rather than lists: the ids come from outside, and a schema with
  // many of them must not make every lookup a scan.
  std::vector<std::string> bases_;
  std::unordered_map<std::string, BaseId> base_ids_;
  std::unordered_map<BaseId, Resource> resources_;
  std::unordered_map<std::string, Anchor> anchors_;  // by resource URI, "#", name
};

}  // namespace zelto::json_schema
