// The global calls of a run: searchTools, describeTool, describeNamespace
// and the host's functions.
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/src/base/async/clock.hpp"
#include "agent/src/codemode/call_outcome.hpp"
#include "agent/src/codemode/call_tasks.hpp"
#include "agent/src/codemode/declarations.hpp"
#include "agent/src/codemode/script_host.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {
namespace {

// Used when the script passes no options object, no limit, or a limit of null.
constexpr std::uint64_t kDefaultSearchLimit = 8;

// Null past the end, so callers test one pointer for a missing argument. The pointer looks into
// the array and lives only as long as it does.
const json::Value* argument(const json::Array& arguments, std::size_t index) {
  return index < arguments.size() ? &arguments[index] : nullptr;
}

// A JSON number written as a positive integer; fractions fail even when
// zero, since the reader keeps "2.0" a float.
std::optional<std::uint64_t> positive_integer(const json::Value& value) {
  if (!value.is_integer()) return std::nullopt;
  std::optional<std::uint64_t> number = value.as_u64();
  // Zero gets past the integer check, so it is refused here.
  if (!number || *number == 0) return std::nullopt;
  return number;
}

// The arguments are borrowed across the wait below; run_global_call keeps the list in its own
// frame until this task ends.
Task<CallOutcome> search_tools(std::shared_ptr<ScriptHost> host, const json::Array& arguments) {
  const json::Value* query = argument(arguments, 0);
  if (query == nullptr || !query->is_string()) co_return CallOutcome::rejected("searchTools() expects a query string");
  std::uint64_t limit = kDefaultSearchLimit;
  std::optional<std::string> namespace_name;
  // A second argument that is not an object is ignored rather than rejected: searchTools("x", 5)
  // searches all namespaces with limit 8.
  if (const json::Value* options = argument(arguments, 1); options != nullptr && options->is_object()) {
    if (const json::Value* given = options->find("limit"); given != nullptr && !given->is_null()) {
      std::optional<std::uint64_t> number = positive_integer(*given);
      if (!number) co_return CallOutcome::rejected("searchTools() limit must be a positive integer");
      limit = *number;
    }
    if (const json::Value* given = options->find("namespace"); given != nullptr && !given->is_null()) {
      if (!given->is_string()) co_return CallOutcome::rejected("searchTools() namespace must be a string");
      namespace_name = given->as_string();
    }
  }
  // The loop cancels this token when the run ends, which tells the host to give up the search.
  auto found = co_await host->host().search(query->as_string(), namespace_name, limit, host->calls_token());
  if (!found.ok()) co_return CallOutcome::rejected(found.error().full_text());
  json::Array matches;
  for (const ToolEntry& entry : *found) {
    // The codemode tool is dropped after the host has searched, so eight results that include it
    // give the script seven matches.
    if (!entry.tool || entry.tool->name() == "codemode") continue;
    // Done before the answer goes out, so the host has been told of the tool by the time the
    // script can use its name.
    host->know(entry.tool);
    matches.push_back(
        json::Object{{"description", declaration_of(*entry.tool)}, {"name", to_js_identifier(entry.tool->name())}});
  }
  // No match still resolves, with an empty array.
  co_return CallOutcome::resolved(json::write_compact(json::Value(std::move(matches))));
}

Task<CallOutcome> describe_tool(std::shared_ptr<ScriptHost> host, const json::Array& arguments) {
  const json::Value* name = argument(arguments, 0);
  if (name == nullptr || !name->is_string()) co_return CallOutcome::rejected("describeTool() expects a tool name");
  std::shared_ptr<const agent::Tool> tool = co_await resolve_tool(host, name->as_string());
  // An unknown name resolves without a value instead of rejecting, so a script can probe for a
  // tool without a try block.
  if (!tool) co_return CallOutcome::resolved(std::nullopt);
  // A resolved payload is JSON text, so the declaration is written as a JSON string; rejections
  // carry their plain message.
  co_return CallOutcome::resolved(json::write_compact(json::Value(declaration_of(*tool))));
}

Task<CallOutcome> describe_namespace(std::shared_ptr<ScriptHost> host, const json::Array& arguments) {
  const json::Value* name = argument(arguments, 0);
  if (name == nullptr || !name->is_string()) {
    co_return CallOutcome::rejected("describeNamespace() expects a namespace name");
  }
  std::optional<NamespaceDescription> found = co_await host->host().describe_namespace(name->as_string(),
                                                                                       host->calls_token());
  if (!found) co_return CallOutcome::resolved(std::nullopt);
  json::Array tools;
  for (const std::string& tool : found->tools) {
    // Compared before the conversion, since the script sees only the identifier form of each name.
    if (tool != "codemode") tools.push_back(json::Value(to_js_identifier(tool)));
  }
  json::Object object{{"name", found->name}, {"tools", std::move(tools)}};
  // A blank text leaves its key out altogether; otherwise the text is passed on untrimmed.
  if (!text::trim_unicode(found->description).empty()) object.set("description", found->description);
  if (!text::trim_unicode(found->instructions).empty()) object.set("instructions", found->instructions);
  co_return CallOutcome::resolved(json::write_compact(json::Value(std::move(object))));
}

Task<CallOutcome> call_host_function(std::shared_ptr<ScriptHost> host, const HostFunction& function,
                                     json::Array arguments) {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  const Clock::TimePoint started = clock.now();
  // The record takes a copy of the arguments because the call below moves them away. Without a
  // record the function still runs, but nothing is reported.
  std::optional<std::size_t> record = host->calls().record_call(fmt::format("{}/{}", host->call_id(), function.name()),
                                                                std::string(function.name()), json::Value(arguments));
  if (record) host->send_calls_update();
  Result<json::Value> answer = co_await function.call(std::move(arguments), host->calls_token());
  // A call cancelled outright does not get this far; the loop's end closes its record through
  // cancel_running.
  if (record) {
    auto millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
    if (answer.ok()) {
      host->calls().finish(*record, CallStatus::ok, millis, std::nullopt);
    } else {
      // Any error that arrives once the run's calls are cancelled counts as cancelled, whatever
      // its cause; a successful answer stays ok.
      CallStatus status = host->calls_token().is_cancelled() ? CallStatus::cancelled : CallStatus::error;
      host->calls().finish(*record, status, millis, answer.error().full_text());
    }
    // The loop starts global calls without a record index and so sends no update when they end;
    // this one reports the final status.
    host->send_calls_update();
  }
  if (!answer.ok()) co_return CallOutcome::rejected(answer.error().full_text());
  // A null answer reaches the script as no value, not as the text "null".
  if (answer->is_null()) co_return CallOutcome::resolved(std::nullopt);
  co_return CallOutcome::resolved(json::write_compact(*answer));
}

}  // namespace

// The three built-in names are tested first, so a host function with one of those names is never
// reached. Unparsable arguments reject before the name is looked at.
Task<CallOutcome> run_global_call(std::shared_ptr<ScriptHost> host, std::string name, Result<json::Value> arguments) {
  if (!arguments.ok()) co_return CallOutcome::rejected(arguments.error().full_text());
  json::Array list;
  // Anything but an array counts as an empty list: the built-ins then reject for their missing
  // first argument, and a host function is called with none.
  if (arguments->is_array()) list = std::move(arguments->as_array());
  if (name == "searchTools") co_return co_await search_tools(host, list);
  if (name == "describeTool") co_return co_await describe_tool(host, list);
  if (name == "describeNamespace") co_return co_await describe_namespace(host, list);
  for (const auto& function : host->functions()) {
    if (function->name() == name) co_return co_await call_host_function(host, *function, std::move(list));
  }
  co_return CallOutcome::rejected(fmt::format("Unknown global \"{}\"", name));
}

}  // namespace zelto::codemode
