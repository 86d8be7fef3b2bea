/*
 * Records where the subschemas of a JSON schema document stand and resolves `$ref` strings to
 * values inside it. The constructor walks the document once, carrying base URI and depth
 * downwards: `add` fills the three maps and `for_each_subschema` picks the children. Afterwards
 * lookups only read the maps; `resolve` finds a resource by URI, then follows a pointer or looks
 * up an anchor. The maps hold addresses of values in the document, so it must outlive the index
 * and stay unmodified.
 */
#include "agent/src/json_schema/schema_index.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <fmt/format.h>

namespace zelto::json_schema {
namespace {

// The base URI of a document that names none. Relative references resolve
// against it to URIs that no `$id` declares, so they fail as unresolvable.
constexpr std::string_view kDocumentBase = "urn:zelto:schema";

// A draft URI without scheme and trailing "#", the form left after `draft_of` strips both.
struct DraftName {
  std::string_view uri;
  Draft draft;
};
constexpr std::array<DraftName, 3> kDraftNames{{
    {"json-schema.org/draft-04/schema", Draft::draft4},
    {"json-schema.org/draft-06/schema", Draft::draft6},
    {"json-schema.org/draft-07/schema", Draft::draft7},
}};

// Turns "%" and two hex digits into one byte: "%2F" gives 2 * 16 + 15 = 47, a "/". A malformed or
// cut-off sequence is copied as it stands, so decoding cannot fail.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// `reference` (no fragment) resolved against the absolute `base`, without a
// fragment and normalized.
Result<std::string> resolve_uri(const std::string& base, std::string_view reference) {
  // An empty reference, as in "#/definitions/a" before the "#", means the current base. It comes
  // back unchanged and so matches the key it was stored under.
  if (reference.empty()) return base;
  auto parsed = boost::urls::parse_uri_reference(reference);
  if (!parsed) return fail(fmt::format("\"{}\" is not a URI reference", reference));
  auto base_view = boost::urls::parse_uri(base);
  if (!base_view) return fail(fmt::format("\"{}\" is not an absolute URI", base));
  boost::urls::url resolved;
  auto outcome = boost::urls::resolve(*base_view, *parsed, resolved);
  if (!outcome) return fail(fmt::format("\"{}\" does not resolve against \"{}\"", reference, base));
  resolved.remove_fragment();
  // The results serve as map keys, so `$id` and `$ref` need the same normalization for equivalent
  // spellings to meet.
  resolved.normalize();
  return std::string(resolved.buffer());
}

// These drafts ignore the siblings of a `$ref`, so an id beside one declares nothing and leaves
// the base unchanged.
const json::Value* id_member(const json::Value& schema, Draft draft) {
  if (!schema.is_object() || schema.find("$ref") != nullptr) return nullptr;
  const json::Value* id = schema.find(draft == Draft::draft4 ? "id" : "$id");
  return id != nullptr && id->is_string() ? id : nullptr;
}

// Array tokens are decimal indexes without leading zeros.
std::optional<std::size_t> array_index(std::string_view token) {
  // Eighteen digits keep the value below 10^18, so the sum below cannot overflow a 64-bit index.
  // "0" passes, "01" does not.
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// Undoes JSON Pointer escaping in a single pass, so decoded text is not decoded again: "~01"
// becomes "~1", not "/". A "~" without 0 or 1 after it gives nullopt.
std::optional<std::string> unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out.push_back(token[i]);
      continue;
    }
    if (i + 1 >= token.size()) return std::nullopt;
    if (token[i + 1] == '0') {
      out.push_back('~');
    } else if (token[i + 1] == '1') {
      out.push_back('/');
    } else {
      return std::nullopt;
    }
    ++i;
  }
  return out;
}

}  // namespace

Draft draft_of(const json::Value& document) {
  const json::Value* schema = document.find("$schema");
  if (schema == nullptr || !schema->is_string()) return Draft::draft7;
  std::string_view uri = schema->as_string();
  if (uri.ends_with('#')) uri.remove_suffix(1);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!uri.starts_with(scheme)) continue;
    std::string_view rest = uri.substr(scheme.size());
    for (const DraftName& name : kDraftNames) {
      if (rest == name.uri) return name.draft;
    }
  }
  return Draft::draft7;
}

void for_each_subschema(const json::Value& schema, Draft draft,
                        const std::function<void(const json::Value&)>& visit) {
  if (!schema.is_object()) return;
  auto one = [&](std::string_view key) {
    const json::Value* child = schema.find(key);
    if (child != nullptr && (child->is_object() || child->is_bool())) visit(*child);
  };
  // Elements are visited whatever their kind, while `one` and `map` pass on only objects and
  // booleans.
  auto list = [&](std::string_view key) {
    const json::Value* child = schema.find(key);
    if (child == nullptr || !child->is_array()) return;
    for (const json::Value& element : child->as_array()) visit(element);
  };
  auto map = [&](std::string_view key) {
    const json::Value* child = schema.find(key);
    if (child == nullptr || !child->is_object()) return;
    for (const auto& [name, member] : child->as_object()) {
      if (member.is_object() || member.is_bool()) visit(member);
    }
  };
  bool draft6 = draft != Draft::draft4;
  map("definitions");
  const json::Value* items = schema.find("items");
  if (items != nullptr && items->is_array()) {
    list("items");
  } else {
    one("items");
  }
  one("additionalItems");
  if (draft6) one("contains");
  map("properties");
  map("patternProperties");
  one("additionalProperties");
  // A dependency may also be an array of property names; the filter in `map` skips those.
  map("dependencies");
  if (draft6) one("propertyNames");
  list("allOf");
  list("anyOf");
  list("oneOf");
  one("not");
  if (draft == Draft::draft7) {
    one("if");
    one("then");
    one("else");
  }
}

SchemaIndex::SchemaIndex(const json::Value& document, Draft draft)
    : draft_(draft), root_base_(kDocumentBase) {
  // Registered before the walk, so "#" resolves even without an `$id`. An `$id` at the root adds
  // another name, while `root_base_` keeps the default.
  resources_.emplace(root_base_, &document);
  add(document, root_base_, 0);
}

void SchemaIndex::add(const json::Value& schema, const std::string& outer_base, std::uint32_t depth) {
  // Returning before anything is stored keeps the maps in step: a value in `resources_` or
  // `anchors_` also has an entry in `places_`.
  if (depth > kMaxSchemaDepth) return;
  std::string base = outer_base;
  if (const json::Value* id = id_member(schema, draft_)) {
    std::string_view text = id->as_string();
    std::size_t hash = text.find('#');
    std::string_view uri = text.substr(0, hash);
    std::string_view fragment = hash == std::string_view::npos ? "" : text.substr(hash + 1);
    // An `$id` that is no URI reference is ignored rather than refused:
    // it only names the schema and changes no check.
    if (auto resolved = resolve_uri(outer_base, uri); resolved.ok()) {
      base = std::move(*resolved);
      // An `$id` that is only a fragment opens no new resource. `emplace` keeps the first schema
      // when two declare the same URI.
      if (!uri.empty()) resources_.emplace(base, &schema);
      std::string anchor = percent_decode(fragment);
      // Anchors are keyed by full URI: "#item" under the default base becomes
      // "urn:zelto:schema#item", so another base can use the same name. A fragment starting with
      // "/" is a pointer, not a name.
      if (!anchor.empty() && anchor[0] != '/') anchors_.emplace(base + "#" + anchor, &schema);
    }
  }
  auto [entry, inserted] = places_.emplace(&schema, Entry{base, depth});
  if (!inserted) return;
  for_each_subschema(schema, draft_, [&](const json::Value& child) { add(child, base, depth + 1); });
}

std::optional<SchemaPlace> SchemaIndex::find(const json::Value& value) const {
  auto found = places_.find(&value);
  if (found == places_.end()) return std::nullopt;
  return SchemaPlace{&value, found->second.base, found->second.depth};
}

Result<SchemaPlace> SchemaIndex::resolve(std::string_view reference, const std::string& base) const {
  std::size_t hash = reference.find('#');
  std::string_view uri = reference.substr(0, hash);
  // Decoding comes before the pointer is split, so "%2F" acts as a separator; a slash within a key
  // is written "~1".
  std::string fragment = hash == std::string_view::npos ? "" : percent_decode(reference.substr(hash + 1));
  auto resource_uri = resolve_uri(base, uri);
  if (!resource_uri.ok()) {
    return fail(fmt::format("$ref \"{}\" cannot be resolved: {}", reference, resource_uri.error().message()));
  }
  auto resource = resources_.find(*resource_uri);
  if (resource == resources_.end()) {
    return fail(fmt::format("$ref \"{}\" points outside the schema document", reference));
  }
  // `*find` needs no check, because `add` also places each value it registers.
  if (fragment.empty()) return *find(*resource->second);
  if (fragment[0] == '/') return follow_pointer(*resource->second, fragment, reference);
  auto anchor = anchors_.find(*resource_uri + "#" + fragment);
  if (anchor == anchors_.end()) {
    return fail(fmt::format("$ref \"{}\" names no $id of the schema document", reference));
  }
  return *find(*anchor->second);
}

// Walks from `root` token by token, tracking base and depth. For "/definitions/a" under a root of
// depth 0, `definitions` is no indexed schema and counts as depth 1; `a` is indexed, so its stored
// depth, also 1, replaces the count.
Result<SchemaPlace> SchemaIndex::follow_pointer(const json::Value& root, std::string_view pointer,
                                                std::string_view reference) const {
  SchemaPlace place = *find(root);
  const json::Value* current = &root;
  std::size_t start = 1;  // past the leading "/"
  while (true) {
    std::size_t slash = pointer.find('/', start);
    std::string_view raw = pointer.substr(start, slash == std::string_view::npos ? pointer.npos : slash - start);
    auto token = unescape_token(raw);
    const json::Value* next = nullptr;
    if (token && current->is_object()) {
      next = current->find(*token);
    } else if (token && current->is_array()) {
      auto index = array_index(*token);
      if (index && *index < current->as_array().size()) next = &current->as_array()[*index];
    }
    if (next == nullptr) {
      return fail(fmt::format("$ref \"{}\" points to nothing in the schema document", reference));
    }
    current = next;
    auto found = places_.find(current);
    if (found != places_.end()) {
      place.base = found->second.base;
      place.depth = found->second.depth;
    } else {
      // Outside indexed positions the base of the nearest indexed ancestor on the path stays in
      // force, and each step counts as one level.
      ++place.depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  place.value = current;
  return place;
}

}  // namespace zelto::json_schema
