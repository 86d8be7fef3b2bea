/*
 * Carries a script's tool call from its name to a CallOutcome. run_tool_call resolves the name,
 * takes a parallel permit and, for a sequential tool, the exclusive one, then invokes the tool and
 * closes the call's record. Failures become rejected outcomes with a message for the script, and
 * the record, when there is one, is closed on each path. The ScriptHost is shared by the run's
 * calls and holds the permits, the known tools, the records and the cancellation token.
 */
#include "agent/src/codemode/call_tasks.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "agent/src/codemode/call_records.hpp"
#include "agent/src/codemode/call_outcome.hpp"
#include "base/src/json/parse.hpp"

namespace zelto::codemode {
namespace {

// Keeps ASCII letters, lowercased, and digits, so read_file and ReadFile both become readfile. A
// name with neither becomes empty, which callers must allow for.
std::string normalized_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

Task<std::optional<SemaphorePermit>> acquire_unless_cancelled(const Semaphore& permits, const CancellationToken& cancel) {
  // This path does not look at the token, so a free permit is handed out even after cancellation;
  // run_tool_call therefore checks the token again before it invokes.
  if (auto permit = permits.try_acquire()) co_return permit;
  auto acquired = co_await race(permits.acquire(), cancel.cancelled());
  // Index 0 is the permit's side of the race; any other index means cancellation came first.
  if (acquired.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(acquired));
}

Result<json::Value> parse_call_arguments(std::string_view name, const std::optional<std::string>& text,
                                         json::Value fallback) {
  if (!text) return fallback;
  // The size is checked before parsing, so oversized text costs no parse. Exactly 8388608 bytes
  // still passes.
  if (text->size() > kMaxArgumentBytes) return fail(fmt::format("The arguments of {} are over 8 MB", name));
  auto parsed = json::parse(*text);
  if (!parsed.ok()) {
    return fail(fmt::format("The arguments of {} could not be read: {}", name, parsed.error().full_text()));
  }
  return std::move(*parsed);
}

Task<std::shared_ptr<const agent::Tool>> resolve_tool(std::shared_ptr<ScriptHost> host, std::string name) {
  if (auto tool = host->known(name)) co_return tool;
  std::optional<ToolEntry> found = co_await host->host().find_tool(name, host->calls_token());
  // codemode is turned away here, so a script cannot reach the tool that runs it through this
  // lookup; the caller sees it as an unknown tool.
  if (!found || !found->tool || found->tool->name() == "codemode") co_return nullptr;
  // Remembered so that the next call by this name can skip the host's lookup.
  host->know(found->tool);
  co_return found->tool;
}

std::string unknown_tool_message(std::string_view name, const std::vector<std::string>& keys) {
  std::string message = fmt::format("Unknown tool \"{}\".", name);
  std::string wanted = normalized_name(name);
  std::vector<std::string> suggestions;
  for (const std::string& key : keys) {
    if (normalized_name(key) == wanted) suggestions.push_back(key);
  }
  // Containment is tried only when no name is equal once normalised: file then suggests read_file.
  // Empty forms are excluded because an empty string is found in every name.
  if (suggestions.empty() && !wanted.empty()) {
    for (const std::string& key : keys) {
      std::string normal = normalized_name(key);
      if (!normal.empty() && (normal.find(wanted) != std::string::npos || wanted.find(normal) != std::string::npos)) {
        suggestions.push_back(key);
      }
    }
  }
  if (!suggestions.empty()) {
    message += " Did you mean " + joined(suggestions, 5) + "?";
  } else if (!keys.empty() && keys.size() <= 20) {
    // All names are listed only up to 20 tools, which bounds the length of the message.
    message += " The tools are " + joined(keys, keys.size()) + ".";
  }
  return message + " ALL_TOOLS lists every tool, and searchTools(query) finds one by what it does.";
}

Task<CallOutcome> run_tool_call(std::shared_ptr<ScriptHost> host, std::string id, std::string name,
                                json::Value arguments, std::optional<std::size_t> record) {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  // Taken before the lookup and the permits, so a recorded duration includes the time spent
  // waiting for them.
  const Clock::TimePoint started = clock.now();
  std::shared_ptr<const agent::Tool> tool = co_await resolve_tool(host, name);
  if (!tool) {
    std::string message = unknown_tool_message(name, host->known_keys());
    if (record) host->calls().finish(*record, CallStatus::error, std::nullopt, message);
    co_return CallOutcome::rejected(std::move(message));
  }
  if (record) host->calls().set_name(*record, std::string(tool->name()));

  // The parallel permit comes first for every tool, so a sequential tool waiting for the exclusive
  // one already occupies a parallel slot. Both stay in scope until the coroutine returns, and so
  // cover the whole invocation.
  std::optional<SemaphorePermit> parallel = co_await acquire_unless_cancelled(host->parallel_permits(), host->calls_token());
  if (!parallel) co_return CallOutcome::rejected(cancel_unstarted_call(host->calls(), record));
  std::optional<SemaphorePermit> exclusive;
  if (tool->execution_mode() == agent::ToolExecutionMode::Sequential) {
    exclusive = co_await acquire_unless_cancelled(host->exclusive_permit(), host->calls_token());
    if (!exclusive) co_return CallOutcome::rejected(cancel_unstarted_call(host->calls(), record));
  }
  // Catches a cancellation that came before a permit was taken without waiting; past this point
  // the tool starts.
  if (host->calls_token().is_cancelled()) co_return CallOutcome::rejected(cancel_unstarted_call(host->calls(), record));

  agent::ToolCallOutcome outcome =
      co_await host->executor().invoke(tool, std::move(id), std::move(arguments), host->calls_token().child());
  const bool cancelled = host->calls_token().is_cancelled();
  if (record) {
    // Blocked outranks the rest. An error after cancellation is recorded as cancelled, but a call
    // that succeeded stays ok even if the token has fired since.
    CallStatus status = outcome.blocked    ? CallStatus::blocked
                        : outcome.is_error ? (cancelled ? CallStatus::cancelled : CallStatus::error)
                                           : CallStatus::ok;
    std::optional<std::string> error;
    if (outcome.blocked || outcome.is_error) error = result_text(outcome.result);
    host->calls().finish(*record, status, whole_millis(clock.now() - started), error);
  }
  co_return result_for_script(*tool, outcome);
}

}  // namespace zelto::codemode
