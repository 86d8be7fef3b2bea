/*
 * Turns a value tree into JSON text, compact or indented, with one loop over a stack of open
 * containers. Each pass either closes the top container or writes its next child, and a child that
 * is a non-empty container becomes the new top. Text collects in the caller's string; when a sink
 * is given, the loop hands that string over and empties it whenever it is full enough, leaving the
 * last piece for the caller to deliver.
 */
#include "base/src/json/write.hpp"

#include <vector>

#include "base/src/json/scalar_text.hpp"

namespace zelto::json {

namespace {

void write_scalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null: out.append("null"); break;
    case Value::Kind::boolean: out.append(value.as_bool() ? "true" : "false"); break;
    case Value::Kind::unsigned_integer: write_unsigned(out, value.unsigned_value()); break;
    case Value::Kind::signed_integer: write_signed(out, value.signed_value()); break;
    case Value::Kind::floating: write_float(out, value.float_value()); break;
    case Value::Kind::string: write_json_string(out, value.as_string()); break;
    case Value::Kind::array:
    case Value::Kind::object: break;
  }
}

// Walks the tree with an explicit stack, so a tree of any depth is written
// without recursion. `pretty` adds line breaks and indents from `depth`.
template <bool pretty>
void append_tree(std::string& out, const Value& root, std::size_t depth, const ChunkSink* sink = nullptr) {
  // Frames point into the tree being written, so it must not change during the walk.
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto newline = [&] {
    // The indent counts the containers open at the time of the call, so a closing bracket needs
    // its frame popped first. For {"a":[1]} at depth 0, "a" gets 2 spaces, 1 gets 4, ] gets 2 and
    // } gets none.
    if constexpr (pretty) {
      out.push_back('\n');
      out.append(2 * (depth + stack.size()), ' ');
    }
  };
  // Writes a scalar or an empty container whole, else opens the container.
  auto start = [&](const Value& value) {
    if (value.is_array()) {
      if (value.as_array().empty()) return out.append("[]"), void();
      out.push_back('[');
      stack.push_back({&value, 0});
    } else if (value.is_object()) {
      if (value.as_object().empty()) return out.append("{}"), void();
      out.push_back('{');
      stack.push_back({&value, 0});
    } else {
      write_scalar(out, value);
    }
  };
  start(root);
  while (!stack.empty()) {
    // At this point no token is half written. A piece can exceed chunk_size by what one pass adds,
    // such as a key and its whole string value.
    if (sink != nullptr && out.size() >= sink->chunk_size) {
      sink->take(out);
      out.clear();
    }
    Frame& top = stack.back();
    if (top.container->is_array()) {
      const Array& array = top.container->as_array();
      if (top.next == array.size()) {
        stack.pop_back();
        newline();
        out.push_back(']');
        continue;
      }
      if (top.next > 0) out.push_back(',');
      // The index advances before start(), which may push a frame and reallocate the stack; `top`
      // must not be used after that call.
      const Value& element = array[top.next++];
      newline();
      start(element);
    } else {
      const Object& object = top.container->as_object();
      if (top.next == object.size()) {
        stack.pop_back();
        newline();
        out.push_back('}');
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const Object::Member& member = *(object.begin() + static_cast<std::ptrdiff_t>(top.next++));
      newline();
      write_json_string(out, member.first);
      if constexpr (pretty) {
        out.append(": ");
      } else {
        out.push_back(':');
      }
      start(member.second);
    }
  }
}

}  // namespace

void append_compact(std::string& out, const Value& value) { append_tree<false>(out, value, 0); }

void write_compact_chunks(const Value& value, std::string& buffer, const ChunkSink& sink) {
  // Text left in the buffer would otherwise count toward the first piece and reach the sink.
  buffer.clear();
  append_tree<false>(buffer, value, 0, &sink);
  // The sink's view points into the buffer, which is cleared next, so it holds only during the
  // call.
  if (!buffer.empty()) sink.take(buffer);
  buffer.clear();
}

void append_pretty(std::string& out, const Value& value, std::size_t depth) {
  // The first line gets no indent, since it continues wherever `out` stands, for example after a
  // key.
  append_tree<true>(out, value, depth);
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value);
  return out;
}

}  // namespace zelto::json
