/*
 * Turns a tool call's arguments into JSON text of limited size, writing the outer object by hand.
 * review_arguments_text takes the deciding fields first, folds white space in those that are
 * strings and cuts each to its own bound, then lets the remaining fields divide a second bound.
 * Both groups go into one list that is printed in that order, and cut_in_middle does all the
 * shortening.
 */
#include "runner/src/bots/review/review_arguments.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::review {
namespace {

// The order here is also the order of display, since review_arguments_text walks this table and
// not the object.
constexpr std::array<std::string_view, 8> deciding_keys = {"path", "file_path", "command", "input",
                                                            "workdir", "cwd",      "url",     "text"};
constexpr std::size_t white_space_run_shown = 8;
constexpr std::size_t least_other_field_bytes = 200;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_white_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Padding of white space shown by its length, so that it cannot hide what
// follows it.
std::string fold_white_space_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space_byte(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_white_space_byte(text[end])) ++end;
    // A run of exactly 8 stays as it is; 9 spaces become "…[9 white space characters]…".
    if (end - i > white_space_run_shown) {
      out += fmt::format("…[{} white space characters]…", end - i);
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// A value other than a string is measured by its compact JSON; past the bound it becomes a string
// holding the cut JSON text, so a long array is shown as quoted text.
json::Value cut_value(const json::Value& value, std::size_t max_bytes) {
  if (value.is_string()) return json::Value(cut_in_middle(value.as_string(), max_bytes));
  const std::string written = json::write_compact(value);
  if (written.size() <= max_bytes) return value;
  return json::Value(cut_in_middle(written, max_bytes));
}

}  // namespace

bool is_deciding_field(std::string_view key) {
  for (const std::string_view deciding : deciding_keys) {
    if (key == deciding) return true;
  }
  return false;
}

std::string cut_in_middle(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view head = text::utf8_prefix_within(text, max_bytes / 2);
  // Moves the tail's start past UTF-8 continuation bytes, so that it begins on a whole character.
  // With a bound of 4000 and 10000 ASCII bytes, head and tail are 2000 each and the marker says
  // 6000; the marker comes on top of the bound.
  std::size_t tail_start = text.size() - max_bytes / 2;
  while (tail_start < text.size() && is_continuation_byte(text[tail_start])) ++tail_start;
  const std::string_view tail = text.substr(tail_start);
  return fmt::format("{}…[{} bytes left out]…{}", head, text.size() - head.size() - tail.size(), tail);
}

std::string review_arguments_text(const json::Value& arguments) {
  if (!arguments.is_object()) return cut_in_middle(json::write_pretty(arguments), max_argument_bytes);
  const json::Object& given = arguments.as_object();
  // Written member by member: a value tree keeps its keys in its own order,
  // and the deciding ones must come first.
  std::vector<std::pair<std::string, json::Value>> shown;
  for (const std::string_view key : deciding_keys) {
    const json::Value* value = given.find(key);
    if (value == nullptr) continue;
    // Folding comes before cutting, so padding does not use up the bytes kept for head and tail.
    shown.emplace_back(key, value->is_string() ? json::Value(cut_in_middle(fold_white_space_runs(value->as_string()),
                                                                           max_deciding_field_bytes))
                                               : cut_value(*value, max_deciding_field_bytes));
  }
  std::vector<const json::Object::Member*> others;
  std::size_t whole = 0;
  for (const json::Object::Member& member : given) {
    if (is_deciding_field(member.first)) continue;
    others.push_back(&member);
    // Sums the values without their keys. Up to 4000 nothing is cut; beyond that, 10 fields get
    // 400 bytes each, while 40 fields get 200 instead of 100, so the total can pass 4000.
    whole += json::write_compact(member.second).size();
  }
  // The other fields share the bound, each keeping at least a little.
  const std::size_t share = whole <= max_argument_bytes || others.empty()
                                ? max_argument_bytes
                                : std::max(least_other_field_bytes, max_argument_bytes / others.size());
  for (const json::Object::Member* member : others) shown.emplace_back(member->first, cut_value(member->second, share));
  if (shown.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += json::write_compact(json::Value(shown[i].first));
    out += ": ";
    const std::string value = json::write_pretty(shown[i].second);
    // Indents nested lines by two more spaces. JSON escapes line breaks inside strings, so their
    // content is not touched.
    for (const char c : value) {
      out += c;
      if (c == '\n') out += "  ";
    }
  }
  out += "\n}";
  return out;
}

}  // namespace zelto::review
