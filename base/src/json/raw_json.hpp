// A JSON value kept as the text it was written in, for a member that must
// go back out byte for byte: a request id that a client matches by its own
// text ("123456789012345678901234567890", "-0", "1E2" would not survive a
// trip through numbers).
#pragma once

#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/record_codec.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {

struct RawJson {
  // One whole JSON value, white space inside it kept, none around it.
  std::string text = "null";

  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Any JSON value, null included. Read from text it keeps the value's own
// bytes; read from a value tree, its compact text.
template <>
struct Codec<RawJson> {
  static bool read(Reader&, const Input& in, RawJson& out) {
    if (const Node* node = in.node()) {
      out.text = std::string(node->source());
    } else {
      out.text = write_compact(*in.value());
    }
    return true;
  }
  static void write(Writer& w, const RawJson& value) { w.write_raw(value.text); }
  static Value to_value(const RawJson& value) { return parse(value.text).value_or(Value()); }
};

}  // namespace zelto::json
