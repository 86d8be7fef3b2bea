// Small RAII helpers over the QuickJS C API, for the script thread's own
// sources only (this header pulls in quickjs.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quickjs.h"

namespace zelto::codemode::quickjs {

// Owns one reference to a value of a context.
class Value {
 public:
  Value() = default;
  Value(JSContext* ctx, JSValue value) : ctx_(ctx), value_(value) {}
  Value(Value&& other) noexcept : ctx_(other.ctx_), value_(std::exchange(other.value_, JS_UNDEFINED)) {}
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = other.ctx_;
      value_ = std::exchange(other.value_, JS_UNDEFINED);
    }
    return *this;
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { reset(); }

  JSValueConst get() const { return value_; }
  bool is_exception() const { return JS_IsException(value_); }
  void reset() {
    if (ctx_) JS_FreeValue(ctx_, std::exchange(value_, JS_UNDEFINED));
  }

 private:
  JSContext* ctx_ = nullptr;
  JSValue value_ = JS_UNDEFINED;
};

// The pending exception of the context, taken (the context has none after).
Value take_exception(JSContext* ctx);

// The string form of a value as valid UTF-8; nullopt when the conversion
// throws (the exception is dropped).
std::optional<std::string> to_text(JSContext* ctx, JSValueConst value);

// A text describing a thrown value: its string form, then its stack when it
// has one as a string.
std::string describe_thrown(JSContext* ctx, JSValueConst value);

// A property that is a string, as valid UTF-8; nullopt when it is missing,
// not a string, or reading it throws (the exception is dropped).
std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name);

Value new_string(JSContext* ctx, std::string_view text);

}  // namespace zelto::codemode::quickjs
