/*
 * Turns a `$ref` string into a place in the schema document: the value, the base URI around it and
 * its schema level. URIs are interned as small ids, and entering a schema object records what its
 * id declares, a resource or a named anchor. Resolving looks in those records first and has the
 * document walked once when they lack the answer. It then returns the resource or the anchor, or
 * follows a JSON pointer down from the resource. Walks and pointer steps count levels alike, so a
 * schema found by both gets the same depth.
 */
#include "base/src/json_schema/schema_ids.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <fmt/format.h>

#include "base/src/json_schema/schema_keywords.hpp"

namespace zelto::json_schema {
namespace {

// The base URI of a document that names none. Relative references resolve
// against it to URIs that no `$id` declares, so they fail as unresolvable.
constexpr std::string_view kDocumentUri = "urn:zelto:schema";

// URIs are stored without scheme and trailing `#`, the form draft_of reduces `$schema` to before
// comparing.
struct DraftName {
  std::string_view uri;
  Draft draft;
};
constexpr std::array<DraftName, 3> kDraftNames{{
    {"json-schema.org/draft-04/schema", Draft::draft4},
    {"json-schema.org/draft-06/schema", Draft::draft6},
    {"json-schema.org/draft-07/schema", Draft::draft7},
}};

// Decodes in a single pass, so `%2541` gives `%41` and not `A`. A `%` without two hex digits after
// it is copied as it stands, not refused.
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
        // For example `%7E` gives 7 * 16 + 14 = 126, which is `~`.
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
  if (reference.empty()) return base;
  auto parsed = boost::urls::parse_uri_reference(reference);
  if (!parsed) return fail(fmt::format("\"{}\" is not a URI reference", reference));
  auto base_view = boost::urls::parse_uri(base);
  if (!base_view) return fail(fmt::format("\"{}\" is not an absolute URI", base));
  boost::urls::url resolved;
  auto outcome = boost::urls::resolve(*base_view, *parsed, resolved);
  if (!outcome) return fail(fmt::format("\"{}\" does not resolve against \"{}\"", reference, base));
  resolved.remove_fragment();
  // Bases are interned by their text, so different spellings of one URI have to become the same
  // string here.
  resolved.normalize();
  return std::string(resolved.buffer());
}

// The id member of a schema object, unless `$ref` makes it ignored.
const json::Value* id_member(const json::Value& schema, Draft draft) {
  if (!schema.is_object() || schema.find("$ref") != nullptr) return nullptr;
  // Only the spelling of the draft in use counts: `$id` in a draft 4 schema, or `id` in a later
  // one, names nothing.
  return schema.find(draft == Draft::draft4 ? "id" : "$id");
}

// Array tokens are decimal indexes without leading zeros.
std::optional<std::size_t> array_index(std::string_view token) {
  // At most 18 digits keep the value below 10^18, so the sum cannot overflow a 64-bit size_t. `0`
  // passes, `01` does not.
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// Undoes JSON pointer escapes: `a~1b~0c` becomes `a/b~c`. Reading each escape once, left to right,
// turns `~01` into `~1` and not into `/`. A `~` followed by anything else, or by nothing, gives
// nullopt.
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

// What a pointer token leads to, for counting schema levels.
enum class Step : std::uint8_t { schema, schema_map, schema_list, other };

// Classifies the value one token further down. Below a map or list the token is a property name or
// index, so even a property called `items` leads to a schema there. Once a path has left the known
// keywords it stays `other`, and an `$id` inside such data is never entered.
Step step_below(Step at, std::string_view token, const json::Value& next) {
  if (at == Step::schema_map || at == Step::schema_list) return Step::schema;
  if (at == Step::other) return Step::other;
  auto keyword = keyword_of(token);
  if (!keyword) return Step::other;
  switch (*keyword) {
    case Keyword::properties:
    case Keyword::pattern_properties:
    case Keyword::definitions:
    case Keyword::dependencies:
      return Step::schema_map;
    case Keyword::all_of:
    case Keyword::any_of:
    case Keyword::one_of:
      return Step::schema_list;
    case Keyword::items:
      // `items` holds either one schema or an array of them; only the value itself tells which.
      return next.is_array() ? Step::schema_list : Step::schema;
    case Keyword::additional_items:
    case Keyword::additional_properties:
    case Keyword::contains:
    case Keyword::property_names:
    case Keyword::negation:
    case Keyword::if_schema:
    case Keyword::then_schema:
    case Keyword::else_schema:
      return Step::schema;
    default:
      return Step::other;
  }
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
    // The remainder must match exactly, so a longer path or a second `#` falls through to the
    // default.
    for (const DraftName& name : kDraftNames) {
      if (rest == name.uri) return name.draft;
    }
  }
  return Draft::draft7;
}

// Collects the keyword members once, then visits them in the fixed order below, whatever order the
// schema writes them in. That order matters to SchemaIds, which keeps the first declaration of a
// repeated id. It goes one level down; callers recurse themselves.
void for_each_subschema(const json::Value& schema, Draft draft,
                        const std::function<void(const json::Value&)>& visit) {
  if (!schema.is_object()) return;
  KeywordMembers members(schema);
  auto one = [&](Keyword keyword) {
    const json::Value* child = members[keyword];
    if (child != nullptr && (child->is_object() || child->is_bool())) visit(*child);
  };
  auto list = [&](Keyword keyword) {
    const json::Value* child = members[keyword];
    if (child == nullptr || !child->is_array()) return;
    // Elements are passed on unchecked, so `visit` must cope with values that are neither objects
    // nor booleans.
    for (const json::Value& element : child->as_array()) visit(element);
  };
  auto map = [&](Keyword keyword) {
    const json::Value* child = members[keyword];
    if (child == nullptr || !child->is_object()) return;
    for (const auto& [name, member] : child->as_object()) {
      // Also skips the array form of `dependencies`, which lists property names and holds no
      // schema.
      if (member.is_object() || member.is_bool()) visit(member);
    }
  };
  // True for draft 7 as well: it means draft 6 or later.
  bool draft6 = draft != Draft::draft4;
  map(Keyword::definitions);
  const json::Value* items = members[Keyword::items];
  if (items != nullptr && items->is_array()) {
    list(Keyword::items);
  } else {
    one(Keyword::items);
  }
  one(Keyword::additional_items);
  if (draft6) one(Keyword::contains);
  map(Keyword::properties);
  map(Keyword::pattern_properties);
  one(Keyword::additional_properties);
  map(Keyword::dependencies);
  if (draft6) one(Keyword::property_names);
  list(Keyword::all_of);
  list(Keyword::any_of);
  list(Keyword::one_of);
  one(Keyword::negation);
  if (draft == Draft::draft7) {
    one(Keyword::if_schema);
    one(Keyword::then_schema);
    one(Keyword::else_schema);
  }
}

// Keeps a reference to the document and records pointers into it, so the document must outlive
// this object and must not change meanwhile.
SchemaIds::SchemaIds(const json::Value& document, Draft draft) : document_(document), draft_(draft) {
  bases_.emplace_back(kDocumentUri);
  // kDocumentBase is 0 and must equal the index of the first entry of bases_, so this URI has to
  // be interned before others.
  base_ids_.emplace(kDocumentUri, kDocumentBase);
  resources_.emplace(kDocumentBase, Resource{kDocumentBase, kDocumentBase, &document, 0});
}

BaseId SchemaIds::intern(std::string uri) {
  // A new URI gets the index it is about to take in bases_: with one entry there, the next id is
  // 1. The key is copied, which leaves `uri` intact for the move below.
  auto [entry, inserted] = base_ids_.try_emplace(uri, static_cast<BaseId>(bases_.size()));
  if (inserted) bases_.push_back(std::move(uri));
  return entry->second;
}

// Null also for a base that is interned but not declared so far, as happens when a reference
// mentions a URI before its `$id` is met.
const SchemaIds::Resource* SchemaIds::find_resource(BaseId base) const {
  auto found = resources_.find(base);
  return found == resources_.end() ? nullptr : &found->second;
}

const SchemaIds::Anchor* SchemaIds::find_anchor(const std::string& key) const {
  auto found = anchors_.find(key);
  return found == anchors_.end() ? nullptr : &found->second;
}

// Splits the id at `#`. The URI part opens a new resource and base, while a plain-name fragment
// adds an anchor and leaves the base alone. Entering the same schema again is harmless, since
// existing records are kept.
BaseId SchemaIds::enter(const json::Value& schema, const json::Value* id, BaseId outer, std::uint32_t depth) {
  if (id == nullptr || !id->is_string()) return outer;
  std::string_view text = id->as_string();
  std::size_t hash = text.find('#');
  std::string_view uri = text.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? "" : text.substr(hash + 1);
  BaseId base = outer;
  if (!uri.empty()) {
    // An `$id` that is no URI reference is ignored rather than refused: it
    // only names the schema and changes no check.
    auto resolved = resolve_uri(bases_[outer], uri);
    if (!resolved.ok()) return outer;
    base = intern(std::move(*resolved));
    // The first schema to declare a URI keeps it; a later duplicate still gets the same base but
    // does not replace the root.
    resources_.try_emplace(base, Resource{base, outer, &schema, depth});
  }
  std::string anchor = percent_decode(fragment);
  // A fragment starting with `/` is a pointer, which resolve follows step by step, so it needs no
  // record.
  if (!anchor.empty() && anchor[0] != '/') {
    // In a document without other ids, `#item` is stored as `urn:zelto:schema#item`, the same key
    // that resolve builds.
    anchors_.try_emplace(bases_[base] + "#" + anchor, Anchor{outer, &schema, depth});
  }
  return base;
}

void SchemaIds::scan_once() {
  if (scanned_) return;
  scanned_ = true;
  std::function<void(const json::Value&, BaseId, std::uint32_t)> walk = [&](const json::Value& schema, BaseId outer,
                                                                           std::uint32_t depth) {
    // The depth check also bounds the recursion, so ids nested deeper stay unrecorded.
    if (depth > kMaxSchemaDepth) return;
    BaseId base = enter(schema, id_member(schema, draft_), outer, depth);
    for_each_subschema(schema, draft_, [&](const json::Value& child) { walk(child, base, depth + 1); });
  };
  walk(document_, kDocumentBase, 0);
}

// Finds the value by address, so an equal copy from elsewhere is not found. It records ids on its
// way but leaves scanned_ unset, because the walk stops at the match and may have missed later
// ids.
std::optional<SchemaPlace> SchemaIds::locate(const json::Value& value) {
  std::optional<SchemaPlace> found;
  std::function<void(const json::Value&, BaseId, std::uint32_t)> walk = [&](const json::Value& schema, BaseId outer,
                                                                           std::uint32_t depth) {
    if (found || depth > kMaxSchemaDepth + 1) return;
    BaseId base = enter(schema, id_member(schema, draft_), outer, depth);
    if (&schema == &value) {
      // The base is the one around the schema, although its own id has already been entered.
      found = SchemaPlace{&schema, outer, depth};
      return;
    }
    for_each_subschema(schema, draft_, [&](const json::Value& child) { walk(child, base, depth + 1); });
  };
  walk(document_, kDocumentBase, 0);
  return found;
}

// Without a URI part the reference stays within the resource of `base`. The fragment then decides:
// empty means the resource root, a leading `/` a pointer, and anything else an anchor name.
Result<SchemaPlace> SchemaIds::resolve(std::string_view reference, BaseId base) {
  std::size_t hash = reference.find('#');
  std::string_view uri = reference.substr(0, hash);
  std::string fragment = hash == std::string_view::npos ? "" : percent_decode(reference.substr(hash + 1));
  BaseId resource_base = base;
  if (!uri.empty()) {
    auto resolved = resolve_uri(bases_[base], uri);
    if (!resolved.ok()) {
      return fail(fmt::format("$ref \"{}\" cannot be resolved: {}", reference, resolved.error().message()));
    }
    // Interning an unknown URI creates no resource; if the scan meets a matching id, it gets this
    // same BaseId.
    resource_base = intern(std::move(*resolved));
  }
  const Resource* resource = find_resource(resource_base);
  if (resource == nullptr) {
    scan_once();
    resource = find_resource(resource_base);
  }
  if (resource == nullptr) return fail(fmt::format("$ref \"{}\" points outside the schema document", reference));
  // Returns the outer base, since the root's own id is applied when it is compiled.
  if (fragment.empty()) return SchemaPlace{resource->root, resource->outer, resource->depth};
  if (fragment[0] == '/') return follow_pointer(*resource, fragment, reference);
  std::string key = bases_[resource_base] + "#" + fragment;
  const Anchor* anchor = find_anchor(key);
  if (anchor == nullptr) {
    scan_once();
    anchor = find_anchor(key);
  }
  if (anchor == nullptr) return fail(fmt::format("$ref \"{}\" names no $id of the schema document", reference));
  return SchemaPlace{anchor->target, anchor->outer, anchor->depth};
}

// Starts inside the resource, with its own base in force, and enters the id of each schema passed
// before the last token. Pointers may end at values that are not schemas.
Result<SchemaPlace> SchemaIds::follow_pointer(const Resource& resource, std::string_view pointer,
                                              std::string_view reference) {
  // Copied: entering an id below may add resources and rehash the map.
  SchemaPlace place{resource.root, resource.base, resource.depth};
  Step at = Step::schema;
  // The pointer `/` therefore has one empty token and looks up a member named "".
  std::size_t start = 1;  // past the leading "/"
  while (true) {
    std::size_t slash = pointer.find('/', start);
    std::string_view raw = pointer.substr(start, slash == std::string_view::npos ? pointer.npos : slash - start);
    auto token = unescape_token(raw);
    const json::Value* current = place.value;
    const json::Value* next = nullptr;
    if (token && current->is_object()) {
      next = current->find(*token);
    } else if (token && current->is_array()) {
      auto index = array_index(*token);
      if (index && *index < current->as_array().size()) next = &current->as_array()[*index];
    }
    // Covers a malformed escape, a missing member, a bad index and a step into a scalar. Past this
    // check `token` is known to hold a value.
    if (next == nullptr) {
      return fail(fmt::format("$ref \"{}\" points to nothing in the schema document", reference));
    }
    at = step_below(at, *token, *next);
    // Maps and lists are no level of their own: `/properties/x/items` with an object under `items`
    // adds 0, 1 and 1, so 2 in all.
    if (at != Step::schema_map && at != Step::schema_list) ++place.depth;
    place.value = next;
    // The base in force at the target is the one around it; its own id is
    // applied when it is compiled.
    if (slash == std::string_view::npos) break;
    if (at == Step::schema) place.base = enter(*next, id_member(*next, draft_), place.base, place.depth);
    start = slash + 1;
  }
  return place;
}

}  // namespace zelto::json_schema
