/*
 * Turns a run of calls into JSON text appended to the caller's string. Each value and each key
 * passes through before_value, which puts the comma and, in pretty style, the line break in front
 * of it. open and close maintain a stack with one flag per open container, and that stack's size
 * gives the indent. Numbers that are not finite are counted as they pass, whether written singly
 * or inside a value tree; raw text is not looked into.
 */
#include "base/src/json/writer.hpp"

#include <cmath>

#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {
namespace {

// Walks the tree without recursion, as the writers do.
std::size_t count_non_finite_numbers(const Value& root) {
  std::size_t count = 0;
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    if (value->is_float()) {
      if (!std::isfinite(value->float_value())) ++count;
    } else if (value->is_array()) {
      for (const Value& element : value->as_array()) pending.push_back(&element);
    } else if (value->is_object()) {
      for (const auto& member : value->as_object()) pending.push_back(&member.second);
    }
  }
  return count;
}

}  // namespace

Writer::Writer(std::string& out, Style style, std::size_t depth)
    : out_(out), style_(style), base_depth_(depth) {}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::before_value() {
  // The key already placed the comma and indent for this member, so its value follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_has_items_.empty()) return;  // the top-level value
  if (open_has_items_.back()) out_.push_back(',');
  open_has_items_.back() = true;
  // With base_depth_ 1 and two open containers this is depth 3, so six spaces.
  if (style_ == Style::pretty) newline_indent(base_depth_ + open_has_items_.size());
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  open_has_items_.push_back(false);
}

void Writer::close(char bracket) {
  bool had_items = open_has_items_.back();
  open_has_items_.pop_back();
  // The flag is popped first, so the bracket lines up one level out from the items; an empty
  // container closes at once, as [] or {}.
  if (had_items && style_ == Style::pretty) newline_indent(base_depth_ + open_has_items_.size());
  out_.push_back(bracket);
}

Writer& Writer::begin_object() { return open('{'), *this; }
Writer& Writer::end_object() { return close('}'), *this; }
Writer& Writer::begin_array() { return open('['), *this; }
Writer& Writer::end_array() { return close(']'), *this; }

Writer& Writer::key(std::string_view name) {
  before_value();
  write_json_string(out_, name);
  if (style_ == Style::pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
  return *this;
}

Writer& Writer::write_null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::write_bool(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::write_unsigned(std::uint64_t value) {
  before_value();
  json::write_unsigned(out_, value);
  return *this;
}

Writer& Writer::write_signed(std::int64_t value) {
  before_value();
  json::write_signed(out_, value);
  return *this;
}

Writer& Writer::write_float(double value) {
  before_value();
  if (!std::isfinite(value)) ++non_finite_numbers_;
  json::write_float(out_, value);
  return *this;
}

Writer& Writer::write_string(std::string_view text) {
  before_value();
  write_json_string(out_, text);
  return *this;
}

Writer& Writer::write_value(const Value& value) {
  before_value();
  // The append functions get only the buffer, so the tree's non-finite numbers are counted in a
  // walk of their own.
  non_finite_numbers_ += count_non_finite_numbers(value);
  if (style_ == Style::pretty) {
    append_pretty(out_, value, base_depth_ + open_has_items_.size());
  } else {
    append_compact(out_, value);
  }
  return *this;
}

Writer& Writer::write_raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace zelto::json
