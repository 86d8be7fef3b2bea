/*
 * Runs a model's JavaScript as one tool call. execute and call both lead to run_script, which
 * reads the options line, waits for the tool's single script turn, gathers tools and stored
 * values, starts a script thread and serves its calls in run_host_loop until an outcome is known.
 * Cancellation while waiting and a thread that fails to start also become outcomes, so they pass
 * through assemble_script_result like a normal end. The with_ methods configure the tool before
 * use; those that change what the model can call also rebuild the description.
 */
#include "agent/src/codemode/codemode_tool.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "agent/src/codemode/call_tasks.hpp"
#include "agent/src/codemode/declarations.hpp"
#include "agent/src/codemode/description.hpp"
#include "agent/src/codemode/host_loop.hpp"
#include "agent/src/codemode/script_host.hpp"
#include "agent/src/codemode/script_result.hpp"
#include "agent/src/codemode/source.hpp"
#include "agent/src/tools/run_tool.hpp"

namespace zelto::codemode {

// is_valid_global_name compares only the first part of a name with this list, so my.text is
// allowed and text.my is not. A new prelude global must be added here, or a host function could
// take its name.
const std::vector<std::string_view> kReservedGlobalNames = {
    // The prelude's globals.
    "text", "exit", "load", "tools", "image", "store", "console", "ALL_TOOLS", "globalThis", "searchTools",
    "describeTool", "describeNamespace",
    // Object.getOwnPropertyNames(globalThis) of a fresh context.
    "Object", "Function", "Array", "Number", "parseFloat", "parseInt", "Infinity", "NaN", "undefined",
    "decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "unescape", "isFinite",
    "isNaN", "Boolean", "String", "Symbol", "Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError",
    "TypeError", "URIError", "InternalError", "AggregateError", "Iterator", "Math", "Reflect", "JSON", "Date",
    "RegExp", "Proxy", "Map", "Set", "WeakMap", "WeakSet", "WeakRef", "FinalizationRegistry", "ArrayBuffer",
    "SharedArrayBuffer", "Uint8ClampedArray", "Int8Array", "Uint8Array", "Int16Array", "Uint16Array",
    "Int32Array", "Uint32Array", "BigInt64Array", "BigUint64Array", "Float32Array", "Float64Array", "DataView",
    "Atomics", "Promise", "BigInt", "eval", "queueMicrotask",
    // Installed by the engine before the prelude.
    "__date_clock",
};

bool is_valid_global_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    // Each pass adds the piece up to the next dot, so "a." gives "a" and an empty part, and an
    // empty name gives one empty part; both are refused below.
    parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 2) return false;
  for (std::string_view part : parts) {
    // A part is valid when to_js_identifier leaves it unchanged, so a name that would need
    // rewriting is refused, not altered.
    if (part.empty() || to_js_identifier(part) != part) return false;
  }
  return std::find(kReservedGlobalNames.begin(), kReservedGlobalNames.end(), parts.front()) ==
         kReservedGlobalNames.end();
}

CodemodeTool::CodemodeTool(std::shared_ptr<const CodemodeHost> host, CodemodeConfig config,
                           std::chrono::nanoseconds call_grace)
    : host_(std::move(host)), config_(std::move(config)), call_grace_(call_grace) {
  // Reads the members because the parameters have been moved from by now. host_ must not be null,
  // and functions_ is still empty, so with_host_functions has to build the description again.
  description_ = codemode_description(host_->tools(), host_->namespaces(), functions_, config_);
}

CodemodeTool CodemodeTool::with_value_store(std::shared_ptr<ValueStore> store) && {
  // Like the other with_ methods this needs an rvalue and moves the whole tool out, so go on with
  // the returned object, not the old one.
  store_ = std::move(store);
  return std::move(*this);
}

CodemodeTool CodemodeTool::with_host_functions(std::vector<std::shared_ptr<const HostFunction>> functions) && {
  // A second call replaces the earlier functions instead of adding to them. Null entries and
  // invalid names are dropped without an error.
  functions_.clear();
  for (auto& function : functions) {
    if (function && is_valid_global_name(function->name())) functions_.push_back(std::move(function));
  }
  description_ = codemode_description(host_->tools(), host_->namespaces(), functions_, config_);
  return std::move(*this);
}

CodemodeTool CodemodeTool::with_output_parts_maker(OutputPartsMaker maker) && {
  // An empty maker would throw when called, so the current one is kept.
  if (maker) make_output_parts_ = std::move(maker);
  return std::move(*this);
}

json::Value CodemodeTool::parameters() const {
  return json::Object{
      {"additionalProperties", false},
      {"properties", json::Object{{"code", json::Object{{"description", "Raw JavaScript source."}, {"type", "string"}}}}},
      {"required", json::Array{json::Value("code")}},
      {"type", "object"},
  };
}

Task<agent::ToolOutput> CodemodeTool::execute(std::string tool_call_id, json::Value arguments,
                                              CancellationToken cancel, agent::OnToolUpdate on_update) const {
  // The invoker is passed by reference and lives in this coroutine's frame. Awaiting call() here
  // keeps it alive until the run ends; returning the inner task unawaited would leave the
  // reference dangling.
  tools::BuiltinToolInvoker invoker;
  co_return co_await call(std::move(tool_call_id), std::move(arguments), std::move(cancel), std::move(on_update),
                          invoker);
}

ScriptJobParts script_job_parts(const std::vector<ToolEntry>& entries,
                                const std::vector<std::shared_ptr<const HostFunction>>& functions) {
  ScriptJobParts parts;
  for (const ToolEntry& entry : entries) {
    // Leaves codemode out of the script's tools, as run_script does when it fills the host's known
    // tools; keep the two filters alike.
    if (!entry.tool || entry.tool->name() == kCodemodeToolName) continue;
    parts.tools.push_back({std::string(entry.tool->name()), to_js_identifier(entry.tool->name()),
                           declaration_of(*entry.tool)});
  }
  parts.globals = {{"searchTools", true}, {"describeTool", true}, {"describeNamespace", true}};
  // Functions are used without a null check, which holds for the tool's own list because
  // with_host_functions drops null entries.
  for (const auto& function : functions) parts.globals.push_back({std::string(function->name()), true});
  return parts;
}

std::chrono::nanoseconds run_time_limit(std::chrono::nanoseconds max_run_time, std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return max_run_time;
  // With a limit of 60 s, a timeout of 5000 gives 5 s and one of 90000 gives 60 s, so a script can
  // shorten its time but not extend it.
  return std::min(max_run_time, std::chrono::nanoseconds(std::chrono::milliseconds(*timeout_ms)));
}

Task<agent::ToolOutput> CodemodeTool::call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                           agent::OnToolUpdate on_update, agent::ToolInvoker& invoker) const {
  const json::Value* code = arguments.is_object() ? arguments.find("code") : nullptr;
  // A missing or non-string code becomes an empty script, which leaves the refusal to
  // parse_script_options in run_script.
  std::string script = code != nullptr && code->is_string() ? code->as_string() : std::string();
  ZELTO_CO_TRY(ScriptResult ran, co_await run_script(std::move(tool_call_id), std::move(script), std::move(cancel),
                                                     std::move(on_update), invoker));
  co_return std::move(ran.result);
}

Task<Result<ScriptResult>> CodemodeTool::run_script(std::string tool_call_id, std::string script,
                                                    CancellationToken cancel, agent::OnToolUpdate on_update,
                                                    agent::ToolInvoker& invoker) const {
  // Parsed before anything else, so a bad options line fails without waiting for a turn or
  // creating a host.
  ZELTO_CO_TRY(ScriptOptions options, parse_script_options(script));

  auto host = std::make_shared<ScriptHost>(host_, functions_, config_.parallel_calls, tool_call_id, invoker,
                                           std::move(on_update), cancel);
  // The wait for an earlier script of the turn is not this script's time.
  std::optional<SemaphorePermit> turn = co_await acquire_unless_cancelled(script_turns_, cancel);
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  const Clock::TimePoint started = clock.now();
  // One snapshot of the tools serves both the host's known tools and the script's job, so the two
  // agree even if the host's list changes meanwhile.
  std::vector<ToolEntry> entries = host_->tools();
  for (const ToolEntry& entry : entries) {
    if (entry.tool && entry.tool->name() != kCodemodeToolName) host->know(entry.tool);
  }
  StoredValues stored;
  if (store_) stored = co_await run_blocking([this] { return store_->load(); });
  ScriptJobParts parts = script_job_parts(entries, functions_);
  std::chrono::nanoseconds limit = run_time_limit(config_.max_run_time, options.timeout_ms);

  HostLoopResult loop;
  // No permit means that cancel fired during the wait; no thread is started, and the run is
  // reported as aborted.
  if (!turn) {
    loop.outcome = run_outcome::Aborted{};
  } else {
    // The permit moves into the job, so the turn is tied to the job's lifetime and not to this
    // coroutine's. stored is copied, not moved, because the result below needs the loaded values
    // too.
    ScriptJob job{std::move(options.source), std::move(parts.tools), std::move(parts.globals), stored,
                  config_.memory_limit, std::move(*turn)};
    auto thread = spawn_script_thread(std::move(job));
    if (thread.ok()) {
      loop = co_await run_host_loop(host, std::move(*thread), limit, cancel, call_grace_);
    } else {
      // With no thread there is no loop to finish the calls, so any record still open is closed
      // before the result is put together.
      host->calls().cancel_running();
      loop.outcome = run_outcome::Broken{thread.error().full_text()};
    }
  }
  // The input holds bare pointers to the host's call list and to the store. The local host and
  // this tool keep them valid, so the result must be awaited here and the tool must outlive the
  // run.
  ScriptResultInput input{options.max_output_tokens, config_.max_output_tokens, std::move(loop.output),
                          std::move(loop.outcome), started, &host->calls(), store_.get(), std::move(stored),
                          make_output_parts_};
  co_return co_await assemble_script_result(std::move(input));
}

}  // namespace zelto::codemode
