/*
 * Builds the JavaScript side of a run in a given context. The prelude is evaluated to a function
 * and called with the bridge and four JSON texts, which gives the API object; only then is the
 * wrapped script evaluated and passed to that object's run. Engine and prelude failures come back
 * as an error result, while a script that does not evaluate is sent to the host as Failed and
 * comes back as an empty optional.
 */
#include "agent/src/codemode/sandbox/prelude_load.hpp"

#include <array>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "resources/src/resources.hpp"

namespace zelto::codemode {
namespace {

struct StoreLimits {
  std::uint64_t storeValueChars = store_value_limit;
  std::uint64_t storeTotalChars = store_total_limit;
};

}  // namespace
}  // namespace zelto::codemode

namespace zelto::json {
// These specializations stand ahead of the to_json calls because a template must be specialized
// before its first use. They also set the JSON keys: js_name is written as jsName.
template <>
inline constexpr auto fields<codemode::ScriptTool> = record("ScriptTool",
    field("name", &codemode::ScriptTool::name),
    field("jsName", &codemode::ScriptTool::js_name),
    field("description", &codemode::ScriptTool::description));
template <>
inline constexpr auto fields<codemode::ScriptGlobal> = record("ScriptGlobal",
    field("name", &codemode::ScriptGlobal::name),
    field("spread", &codemode::ScriptGlobal::spread));
template <>
inline constexpr auto fields<codemode::StoreLimits> = record("StoreLimits",
    field("storeValueChars", &codemode::StoreLimits::storeValueChars),
    field("storeTotalChars", &codemode::StoreLimits::storeTotalChars));
}  // namespace zelto::json

namespace zelto::codemode {
namespace {

// JS_Eval needs a text that ends in a NUL byte, which std::string gives.
quickjs::Value evaluate(JSContext* ctx, const std::string& text, const char* file_name) {
  return quickjs::Value(ctx, JS_Eval(ctx, text.c_str(), text.size(), file_name, JS_EVAL_TYPE_GLOBAL));
}

// Takes the pending exception, so it belongs right after a QuickJS call that failed.
std::string prelude_failure(JSContext* ctx) {
  auto exception = quickjs::take_exception(ctx);
  return "the codemode prelude failed: " + quickjs::describe_thrown(ctx, exception.get());
}

// The Failed message of a script that does not evaluate.
std::string evaluation_failure_json(JSContext* ctx, JSValueConst thrown) {
  json::Object error;
  std::string name;
  std::string message;
  std::string stack;
  if (JS_IsError(ctx, thrown)) {
    // The fallbacks apply when the property is missing, is not a string or throws while being
    // read.
    name = quickjs::string_property(ctx, thrown, "name").value_or("SyntaxError");
    message = quickjs::string_property(ctx, thrown, "message").value_or("");
    stack = name + ": " + message;
    // The engine's stack goes below a heading: a SyntaxError with message "x" gives "SyntaxError:
    // x", a line break, then the stack. Without a string stack the heading stands alone.
    if (auto own = quickjs::string_property(ctx, thrown, "stack")) stack += "\n" + *own;
  } else {
    name = "Error";
    message = quickjs::to_text(ctx, thrown).value_or("the script could not be evaluated");
    stack = name + ": " + message;
  }
  error.set("name", std::move(name));
  error.set("message", std::move(message));
  error.set("stack", std::move(stack));
  return json::write_compact(json::Value(std::move(error)));
}

}  // namespace

std::string wrap_script_source(std::string_view source) {
  std::string wrapper;
  wrapper.reserve(kWrapperHead.size() + source.size() + kWrapperTail.size());
  wrapper += kWrapperHead;
  wrapper += source;
  // The tail opens with a line break so that a source ending in a // comment cannot swallow the
  // closing brackets.
  wrapper += kWrapperTail;
  return wrapper;
}

std::string tools_json(const std::vector<ScriptTool>& tools) { return json::to_json(tools); }
std::string globals_json(const std::vector<ScriptGlobal>& globals) { return json::to_json(globals); }
std::string store_json(const StoredValues& store) { return json::to_json(store); }
std::string limits_json() { return json::to_json(StoreLimits{}); }

// With no such resource the empty text evaluates to undefined, so the load fails when it calls the
// prelude, not here.
std::string_view codemode_prelude_text() { return resources::find(kPreludeResource).value_or(""); }

Result<std::optional<quickjs::Value>> load_codemode_prelude(JSContext* ctx, const ScriptJob& job,
                                                            BridgeState& bridge, std::string_view prelude_text) {
  auto bridge_function = new_bridge_function(ctx);
  if (bridge_function.is_exception()) {
    auto exception = quickjs::take_exception(ctx);
    return fail(quickjs::describe_thrown(ctx, exception.get()));
  }

  auto prelude = evaluate(ctx, std::string(prelude_text), kPreludeFileName);
  if (prelude.is_exception()) return fail(prelude_failure(ctx));

  // The order is that of the prelude function's parameters after the bridge: tools, globals,
  // store, limits.
  std::array<quickjs::Value, 4> texts = {
      quickjs::new_string(ctx, tools_json(job.tools)), quickjs::new_string(ctx, globals_json(job.globals)),
      quickjs::new_string(ctx, store_json(job.store)), quickjs::new_string(ctx, limits_json())};
  for (const auto& text : texts) {
    if (text.is_exception()) return fail(prelude_failure(ctx));
  }
  // Borrowed references: bridge_function and texts own the values and must outlive the call.
  std::array<JSValueConst, 5> arguments = {bridge_function.get(), texts[0].get(), texts[1].get(),
                                           texts[2].get(), texts[3].get()};
  quickjs::Value api(ctx, JS_Call(ctx, prelude.get(), JS_UNDEFINED, 5, arguments.data()));
  if (api.is_exception()) return fail(prelude_failure(ctx));
  if (!JS_IsObject(api.get())) return fail("the codemode prelude failed: its result is not an object");

  // Evaluating the wrapper gives the async function without calling it; it is handed to run below.
  auto script = evaluate(ctx, wrap_script_source(job.source), kScriptFileName);
  if (script.is_exception()) {
    auto thrown = quickjs::take_exception(ctx);
    std::string error = evaluation_failure_json(ctx, thrown.get());
    // Set here because this message does not pass through the bridge function, which sets the flag
    // for the script's own reports.
    bridge.reported = true;
    bridge.send(Failed{std::move(error)});
    return std::optional<quickjs::Value>();
  }

  quickjs::Value run(ctx, JS_GetPropertyStr(ctx, api.get(), "run"));
  if (run.is_exception()) {
    auto exception = quickjs::take_exception(ctx);
    return fail(quickjs::describe_thrown(ctx, exception.get()));
  }
  JSValueConst script_function = script.get();
  // The API object is passed as this. The call's result is only checked for an exception; the
  // caller follows the script through pending jobs and the reported flag.
  quickjs::Value started(ctx, JS_Call(ctx, run.get(), api.get(), 1, &script_function));
  if (started.is_exception()) {
    auto exception = quickjs::take_exception(ctx);
    return fail(quickjs::describe_thrown(ctx, exception.get()));
  }
  return std::optional<quickjs::Value>(std::move(api));
}

}  // namespace zelto::codemode
