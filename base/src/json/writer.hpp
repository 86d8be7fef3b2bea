// A streaming JSON writer: appends to one buffer in the caller's order, for
// records and other texts whose member order is fixed (a `ToolSpec`'s `name`,
// `description`, `parameters`). The same calls give the compact or the
// pretty layout of write.hpp.
//
//   std::string out;
//   Writer w(out, Writer::Style::pretty);
//   w.begin_object();
//   w.key("name").write_string("grep");
//   w.key("args").begin_array().write_unsigned(1).end_array();
//   w.end_object();
//
// The caller keeps the calls well formed (a key before each member value,
// matching ends); the writer does not check them and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::json {

class Writer {
 public:
  enum class Style : std::uint8_t { compact, pretty };

  // `depth` places the first value that many levels deep in a pretty text.
  explicit Writer(std::string& out, Style style = Style::compact, std::size_t depth = 0);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next member's key; exactly one value follows.
  Writer& key(std::string_view name);

  Writer& write_null();
  Writer& write_bool(bool value);
  Writer& write_unsigned(std::uint64_t value);
  Writer& write_signed(std::int64_t value);
  Writer& write_float(double value);  // null when not finite
  Writer& write_string(std::string_view text);
  // A value tree at the current position, keys in byte order.
  Writer& write_value(const Value& value);
  // One JSON value's text exactly as given (RawJson); the caller vouches
  // that it is one whole JSON value.
  Writer& write_raw(std::string_view json_text);

  Style style() const { return style_; }
  std::string& buffer() { return out_; }

  // How many numbers were not finite and so came out as null: a text that
  // would not read back as what was written, which keepers of stored
  // records refuse to store.
  std::size_t non_finite_numbers() const { return non_finite_numbers_; }

 private:
  // Writes what goes before a value: a comma and, when pretty, the line
  // break and indent of an array element.
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  std::string& out_;
  Style style_;
  std::size_t base_depth_;
  // One entry per open container: whether it has a member/element yet.
  std::vector<bool> open_has_items_;
  bool after_key_ = false;
  std::size_t non_finite_numbers_ = 0;
};

}  // namespace zelto::json
