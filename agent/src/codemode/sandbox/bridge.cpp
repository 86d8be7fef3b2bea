/*
 * Turns calls from JavaScript into typed messages on the host's channel. The argument types are
 * checked, the texts are copied out of the engine, and the kind picks the message built from them.
 * The state comes from the context's opaque pointer, which must be set before a script can call
 * the function.
 */
#include "agent/src/codemode/sandbox/bridge.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace zelto::codemode {
namespace {

JSValue bridge(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  // An explicit undefined as the fourth argument is a wrong type, not a
  // missing argument: argc counts it.
  if (argc < 3 || !JS_IsString(argv[0]) || !JS_IsNumber(argv[1]) || !JS_IsString(argv[2]) ||
      (argc > 3 && !JS_IsString(argv[3]))) {
    return JS_ThrowTypeError(ctx, "bridge(kind: string, id: number, text: string, extra?: string)");
  }
  double number = 0;
  if (JS_ToFloat64(ctx, &number, argv[1]) < 0) return JS_EXCEPTION;
  auto kind = quickjs::to_text(ctx, argv[0]);
  auto text = quickjs::to_text(ctx, argv[2]);
  std::optional<std::string> extra;
  if (argc > 3) {
    extra = quickjs::to_text(ctx, argv[3]);
    if (!extra) return JS_ThrowOutOfMemory(ctx);
  }
  if (!kind || !text) return JS_ThrowOutOfMemory(ctx);

  auto& state = *static_cast<BridgeState*>(JS_GetContextOpaque(ctx));
  std::uint64_t id = bridge_id(number);
  if (*kind == "call" || *kind == "global") {
    state.send(Call{id, std::move(*text), std::move(extra), *kind == "global"});
  } else if (*kind == "text") {
    state.send(Text{std::move(*text)});
  } else if (*kind == "image") {
    state.send(Image{std::move(*text)});
  } else if (*kind == "done") {
    // The driver reads this flag and, once it is set, ends the run instead of waiting for another
    // reply.
    state.reported = true;
    state.send(Done{std::move(*text), std::move(extra)});
  } else if (*kind == "failed") {
    state.reported = true;
    state.send(Failed{std::move(*text)});
  }
  // A kind that matches no branch sends nothing and still returns undefined.
  return JS_UNDEFINED;
}

}  // namespace

std::uint64_t bridge_id(double id) {
  if (!(id > 0)) return 0;  // NaN too
  // The bound is 2^64, the first double too large for the type; casting it would be undefined.
  // Below it the cast drops the fraction, so 7.9 gives 7.
  if (id >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(id);
}

quickjs::Value new_bridge_function(JSContext* ctx) {
  return quickjs::Value(ctx, JS_NewCFunction2(ctx, bridge, "bridge", 3, JS_CFUNC_generic, 0));
}

}  // namespace zelto::codemode
