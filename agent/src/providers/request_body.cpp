#include "agent/src/providers/request_body.hpp"

#include <vector>

#include "base/src/json/utf8.hpp"
#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

// Quotes, plus what escapes and repairs can add: an escaped byte grows to at
// most six ("\u001f"), a byte above 0x7F that is not valid UTF-8 to three
// (U+FFFD).
std::size_t string_bound(std::string_view text) {
  std::size_t bound = text.size() + 2;
  const char* p = text.data();
  const char* end = p + text.size();
  while ((p = json::utf8::find_string_special(p, end)) != end) {
    bound += static_cast<unsigned char>(*p) > 0x7F ? 2 : 5;
    ++p;
  }
  return bound;
}

}  // namespace

std::size_t compact_size_bound(const json::Value& root) {
  constexpr std::size_t kNumber = 32;  // any integer or shortest double, or "null"
  std::size_t bound = 0;
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value& value = *pending.back();
    pending.pop_back();
    switch (value.kind()) {
      case json::Value::Kind::null:
      case json::Value::Kind::boolean:
        bound += 5;
        break;
      case json::Value::Kind::unsigned_integer:
      case json::Value::Kind::signed_integer:
      case json::Value::Kind::floating:
        bound += kNumber;
        break;
      case json::Value::Kind::string:
        bound += string_bound(value.as_string());
        break;
      case json::Value::Kind::array:
        bound += 2 + value.as_array().size();
        for (const auto& element : value.as_array()) pending.push_back(&element);
        break;
      case json::Value::Kind::object:
        bound += 2 + value.as_object().size();
        for (const auto& [key, member] : value.as_object()) {
          bound += string_bound(key) + 1;
          pending.push_back(&member);
        }
        break;
    }
  }
  return bound;
}

std::string write_request_body(const json::Value& body) {
  std::string text;
  text.reserve(compact_size_bound(body));
  json::append_compact(text, body);
  return text;
}

}  // namespace zelto::agent
