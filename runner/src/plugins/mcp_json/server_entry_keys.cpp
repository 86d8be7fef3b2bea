/*
 * Turns one server entry, written in any of several accepted spellings, into an object with one
 * name per key. normalize_server_entry walks the members once, maps each name through
 * canonical_entry_key and lets read_member collect the values in a Working, which finish turns
 * into a set of canonical keys. A second walk over the same members writes the output, so a value
 * sits where a spelling of its key first stood and unrecognized members keep their place. The
 * first member that cannot be read ends the work with its message. order_entry_keys stands apart
 * and only reorders.
 */
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::mcp_json {
namespace {

// The word is trimmed and lower-cased before it is compared, so " Remote " reads as "http". An
// entry's type can only end up as one of the three words returned here.
Result<std::string> read_type(const OrderedJson& value) {
  if (!value.is_string()) return fail("type is a string.");
  const std::string word = text::ascii_lowered(text::trim_unicode(value.as_string()));
  if (word == "stdio" || word == "local") return std::string("stdio");
  if (word == "http" || word == "remote" || word == "streamablehttp" || word == "streamable-http" ||
      word == "streamable_http") {
    return std::string("http");
  }
  if (word == "sse") return std::string("sse");
  return fail("Unknown type \"" + word + "\": a server's type is stdio, http, or sse.");
}

OrderedJson texts_array(const std::vector<std::string>& texts) {
  std::vector<OrderedJson> elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.push_back(OrderedJson::string(text));
  return OrderedJson::array(std::move(elements));
}

// Pairs keep their order and equal names are not merged: a name given twice is passed on twice.
OrderedJson texts_object(const NamedTexts& pairs) {
  std::vector<OrderedMember> members;
  members.reserve(pairs.size());
  for (const auto& [name, text] : pairs) members.push_back({name, OrderedJson::string(text)});
  return OrderedJson::object(std::move(members));
}

// What the walk over an entry's members has gathered so far.
struct Working {
  // Set by a type key, or by httpUrl when no type came before it.
  std::optional<std::string> type;
  std::optional<std::string> program;
  // Arguments that came inside command itself; finish puts them before args.
  std::vector<std::string> own_args;
  // None means no args key was met, while an empty list that was given is still written as an
  // empty list.
  std::optional<std::vector<std::string>> args;
  // Pairs of command.env and of env together, in the order the walk met them.
  NamedTexts env;
  // Set by an empty map too, so "env": {} still shows up in the result.
  bool env_given = false;
  std::optional<std::string> url;
  bool disabled = false;
  // The keys are views and must outlive the map, so they come from string literals, never from a
  // member's name.
  std::map<std::string_view, OrderedJson> plain;  // cwd, headers, oauth, description
};

// A string is the program as it stands, with no split at spaces. A list holds the program and then
// its arguments: ["npx", "-y", "x"] gives the program "npx" and own_args "-y", "x". An object has
// path, and optionally args and env.
Status read_command(Working& working, const OrderedJson& value) {
  if (value.is_string()) {
    working.program = value.as_string();
    return ok_status();
  }
  if (value.is_array()) {
    // parts.front() below needs at least one element.
    if (value.elements().empty()) return fail("command is empty.");
    std::vector<std::string> parts = ZELTO_TRY(read_string_list(value.elements(), "command"));
    working.program = std::move(parts.front());
    working.own_args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return ok_status();
  }
  if (!value.is_object()) return fail("command is a string.");
  const OrderedJson* path = value.find("path");
  if (path == nullptr || !path->is_string()) return fail("command.path is a string.");
  working.program = path->as_string();
  if (const OrderedJson* args = value.find("args")) {
    if (!args->is_array()) return fail("command.args is a list of strings.");
    working.own_args = ZELTO_TRY(read_string_list(args->elements(), "command.args"));
  }
  if (const OrderedJson* env = value.find("env")) {
    NamedTexts pairs = ZELTO_TRY(read_string_map(*env, "command.env"));
    working.env.insert(working.env.end(), pairs.begin(), pairs.end());
    working.env_given = true;
  }
  return ok_status();
}

// The result is a JSON string whatever kind of scalar was written.
Result<OrderedJson> scalar_member(const OrderedJson& value, std::string_view key) {
  std::optional<std::string> text = scalar_text(value);
  if (!text) return fail(std::string(key) + " is a string.");
  return OrderedJson::string(std::move(*text));
}

// `normalized` picks the rule; `key` is the spelling in the entry, needed for messages and where
// spellings differ in meaning (httpUrl, enabled). When both spellings of type are present the
// later one replaces the earlier, while env pairs add up.
Status read_member(Working& working, std::string_view key, std::string_view normalized, const OrderedJson& value) {
  if (normalized == "type") {
    working.type = ZELTO_TRY(read_type(value));
  } else if (normalized == "command") {
    ZELTO_TRY_STATUS(read_command(working, value));
  } else if (normalized == "args") {
    if (!value.is_array()) return fail("args is a list of strings.");
    working.args = ZELTO_TRY(read_string_list(value.elements(), "args"));
  } else if (normalized == "env") {
    NamedTexts pairs = ZELTO_TRY(read_string_map(value, key));
    working.env.insert(working.env.end(), pairs.begin(), pairs.end());
    working.env_given = true;
  } else if (normalized == "url") {
    if (!value.is_string()) return fail(std::string(key) + " is a string.");
    working.url = value.as_string();
    // An explicit type wins in either order: one met earlier is kept here, and one met later
    // overwrites this. finish would give a url without a command the same type, but for httpUrl it
    // holds beside a command too.
    if (key == "httpUrl" && !working.type) working.type = "http";
  } else if (normalized == "headers") {
    working.plain["headers"] = texts_object(ZELTO_TRY(read_string_map(value, "headers")));
  } else if (normalized == "oauth") {
    working.plain["oauth"] = value;
  } else if (normalized == "cwd" || normalized == "description") {
    working.plain[normalized] = ZELTO_TRY(scalar_member(value, normalized));
  } else if (normalized == "disabled") {
    // "enabled" is the opposite of "disabled", so its value is inverted. A value that is not a
    // boolean turns nothing off and gives no message.
    const bool turns_off = value.is_bool() && (key == "disabled" ? value.as_bool() : !value.as_bool());
    // Once one spelling has turned the server off, the other cannot turn it on again.
    working.disabled = working.disabled || turns_off;
  }
  return ok_status();
}

// The working set after the walk, by normalized key.
std::map<std::string_view, OrderedJson> finish(Working working) {
  std::map<std::string_view, OrderedJson> set = std::move(working.plain);
  if (working.program) set["command"] = OrderedJson::string(*working.program);
  if (working.args || !working.own_args.empty()) {
    std::vector<std::string> all = std::move(working.own_args);
    if (working.args) all.insert(all.end(), working.args->begin(), working.args->end());
    set["args"] = texts_array(all);
  }
  if (working.env_given) set["env"] = texts_object(working.env);
  if (working.url) set["url"] = OrderedJson::string(*working.url);
  if (working.type) {
    set["type"] = OrderedJson::string(*working.type);
  } else if (working.url && !working.program) {
    // A url alone is taken as http; when there is a command as well, no type is guessed here.
    set["type"] = OrderedJson::string("http");
  }
  // Only true is ever written, so "enabled": true disappears from the result.
  if (working.disabled) set["disabled"] = OrderedJson::boolean(true);
  return set;
}

}  // namespace

// Names are compared exactly, case included. The returned view points at a literal, not into
// `key`, so it may be stored after `key` is gone.
std::optional<std::string_view> canonical_entry_key(std::string_view key) {
  if (key == "type" || key == "transport") return "type";
  if (key == "env" || key == "environment") return "env";
  if (key == "url" || key == "httpUrl" || key == "serverUrl") return "url";
  if (key == "disabled" || key == "enabled") return "disabled";
  for (const std::string_view same : {"command", "args", "cwd", "headers", "oauth", "description"}) {
    if (key == same) return same;
  }
  return std::nullopt;
}

// One unusable member fails the whole map. Repeated names stay separate pairs, in the object's
// order.
Result<NamedTexts> read_string_map(const OrderedJson& value, std::string_view name) {
  if (!value.is_object()) return fail(std::string(name) + " is an object of names and strings.");
  NamedTexts pairs;
  pairs.reserve(value.members().size());
  for (const OrderedMember& member : value.members()) {
    if (member.value.is_null()) continue;
    std::optional<std::string> text = scalar_text(member.value);
    if (!text) return fail(std::string(name) + "." + member.name + " is a string.");
    pairs.emplace_back(member.name, std::move(*text));
  }
  return pairs;
}

// On success there is exactly one text per element, which read_command relies on when it takes the
// first as the program.
Result<std::vector<std::string>> read_string_list(std::span<const OrderedJson> elements, std::string_view name) {
  std::vector<std::string> texts;
  texts.reserve(elements.size());
  for (const OrderedJson& element : elements) {
    std::optional<std::string> text = scalar_text(element);
    if (!text) return fail(std::string(name) + " is a list of strings.");
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<OrderedJson> normalize_server_entry(const OrderedJson& value) {
  if (!value.is_object()) return fail(std::string(not_an_object_text));
  Working working;
  bool has_type_key = false;
  for (const OrderedMember& member : value.members()) {
    const std::optional<std::string_view> normalized = canonical_entry_key(member.name);
    if (!normalized) continue;
    // Tracked apart from working.type, because httpUrl sets that without any type key in the
    // entry.
    has_type_key = has_type_key || *normalized == "type";
    ZELTO_TRY_STATUS(read_member(working, member.name, *normalized, member.value));
  }
  // Has to be read before finish, which takes the contents of `working`.
  const bool url_given = working.url.has_value();
  std::map<std::string_view, OrderedJson> set = finish(std::move(working));

  std::vector<OrderedMember> out;
  out.reserve(value.members().size() + 2);
  std::vector<std::string_view> written;
  // A key counts as written even when the set has no value for it, and a second call does nothing.
  // So "type" followed by "transport" gives one member, at the place of the first.
  const auto write_key = [&](std::string_view key) {
    if (std::ranges::find(written, key) != written.end()) return;
    written.push_back(key);
    if (const auto found = set.find(key); found != set.end()) out.push_back({std::string(key), found->second});
  };
  // A type that was derived has no place of its own and goes first: {"url": "u"} becomes {"type":
  // "http", "url": "u"}.
  if (url_given && !has_type_key) write_key("type");
  for (const OrderedMember& member : value.members()) {
    if (const std::optional<std::string_view> normalized = canonical_entry_key(member.name)) {
      write_key(*normalized);
    } else {
      out.push_back(member);
    }
  }
  // Adds what has no member of its own, such as args and env taken out of an object command; keys
  // already handled are skipped.
  for (const std::string_view key : canonical_key_order) write_key(key);
  return OrderedJson::object(std::move(out));
}

OrderedJson order_entry_keys(OrderedJson value) {
  if (!value.is_object()) return value;
  const auto rank = [](const OrderedMember& member) {
    const auto found = std::ranges::find(canonical_key_order, member.name);
    // A name outside the list gets the list's length, 10, and so ranks after all canonical keys.
    // Only canonical spellings are found, so "transport" would rank with the unknown names.
    return static_cast<std::size_t>(found - std::begin(canonical_key_order));
  };
  // The sort must be stable, since all unknown names share one rank and have to keep their order.
  std::ranges::stable_sort(value.members(), {}, rank);
  return value;
}

}  // namespace zelto::mcp_json
