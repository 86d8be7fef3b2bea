// Value writers: object members come out in the Value's key byte order.
//
// Compact: nothing between tokens but `,` and `:`. Pretty: a line break after
// each opening bracket of a non-empty container, two spaces of indent per
// level, `": "` between key and value, the closing bracket on its own line at
// its parent's indent, `{}` and `[]` when empty, LF only, no line break after
// the last bracket. Neither fails; both walk the tree without recursion.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::json {

std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

void append_compact(std::string& out, const Value& value);

// Where a large compact text goes piece by piece: `take` gets the buffer
// each time it holds at least `chunk_size` bytes, and once more with the
// rest. Pieces end between tokens; a long string can make one larger.
struct ChunkSink {
  std::size_t chunk_size = 1u << 20;
  std::function<void(std::string_view)> take;
};
// The compact text of `value` through `sink`, using `buffer` for the pieces
// (it keeps its capacity), so a text of any size takes about one piece of
// memory besides the tree.
void write_compact_chunks(const Value& value, std::string& buffer, const ChunkSink& sink);
// Pretty text of a value that stands `depth` levels deep in a pretty text:
// its inner lines are indented by 2 * (depth + 1) spaces, its closing bracket
// by 2 * depth.
void append_pretty(std::string& out, const Value& value, std::size_t depth = 0);

}  // namespace zelto::json
