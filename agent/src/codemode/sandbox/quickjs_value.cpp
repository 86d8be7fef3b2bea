/*
 * Moves values and errors between C++ and a QuickJS context. Text going out passes through
 * to_text, which makes it valid UTF-8. A failed read takes the exception it raised and drops it,
 * so none stays pending for later calls.
 */
#include "agent/src/codemode/sandbox/quickjs_value.hpp"

#include "agent/src/codemode/sandbox/engine_text.hpp"

namespace zelto::codemode::quickjs {

Value take_exception(JSContext* ctx) { return Value(ctx, JS_GetException(ctx)); }

std::optional<std::string> to_text(JSContext* ctx, JSValueConst value) {
  std::size_t length = 0;
  const char* bytes = JS_ToCStringLen(ctx, &length, value);
  if (!bytes) {
    take_exception(ctx);
    return std::nullopt;
  }
  // This makes a copy, so the engine's buffer can be released right after.
  std::string text = utf8_from_engine(std::string_view(bytes, length));
  JS_FreeCString(ctx, bytes);
  return text;
}

std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name) {
  // Reading a property of null or undefined would throw.
  if (!JS_IsObject(object)) return std::nullopt;
  Value property(ctx, JS_GetPropertyStr(ctx, object, name));
  if (property.is_exception()) {
    take_exception(ctx);
    return std::nullopt;
  }
  if (!JS_IsString(property.get())) return std::nullopt;
  return to_text(ctx, property.get());
}

std::string describe_thrown(JSContext* ctx, JSValueConst value) {
  std::string text = to_text(ctx, value).value_or("a thrown value that cannot be shown");
  if (auto stack = string_property(ctx, value, "stack")) {
    while (!stack->empty() && stack->back() == '\n') stack->pop_back();
    // "Error: x" with the stack "at f" gives two lines; an empty stack adds nothing.
    if (!stack->empty()) text += "\n" + *stack;
  }
  return text;
}

Value new_string(JSContext* ctx, std::string_view text) {
  return Value(ctx, JS_NewStringLen(ctx, text.data(), text.size()));
}

}  // namespace zelto::codemode::quickjs
