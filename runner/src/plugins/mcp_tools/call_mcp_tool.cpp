/*
 * Carries out one call of a plugin's MCP tool and turns the reply into the agent's output.
 * call_mcp_tool takes the live connection or makes one, then hands over to call_server_tool for a
 * tool of the server itself, or to call_resource_tool for the resource tools. Failures become
 * texts for the agent, and successes pass through tool_result with the plugin and tool names
 * added. The coroutines hold the McpTool by reference across their waits, so the caller must keep
 * it alive until the task ends.
 */
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/resource_files.hpp"
#include "runner/src/plugins/mcp_tools/resource_tools.hpp"
#include "runner/src/plugins/mcp_tools/result_rendering.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::mcp_tools {

namespace {

using Connection = std::shared_ptr<mcp::ServerConnection>;

agent::ToolOutput stopped() { return fail(std::string(call_stopped_text)); }

// A tool result: an object whose `content` is an array, or one that carries
// only `structuredContent`.
bool is_tool_result(const json::Value& answer) {
  if (!answer.is_object()) return false;
  // A content member that is not an array settles it: structuredContent beside it doesn't make the
  // answer a result.
  if (const json::Value* content = answer.find("content")) return content->is_array();
  return answer.find("structuredContent") != nullptr;
}

// Only text counts, so a list with nothing but an image is blank too.
bool is_blank_rendering(const std::vector<agent::ContentPart>& parts) {
  for (const agent::ContentPart& part : parts) {
    const auto* text = std::get_if<agent::TextPart>(&part);
    if (text != nullptr && !text::trim_unicode(text->text.view()).empty()) return false;
  }
  return true;
}

// details must be an object. answer_result makes sure through is_tool_result, and
// call_resource_tool builds one itself.
json::Value with_call_names(json::Value details, const McpTool& tool) {
  json::Object& object = details.as_object();
  object.set("plugin_id", json::Value(tool.plugin_id()));
  object.set("tool", json::Value(tool.listed_name()));
  return details;
}

agent::ToolResult tool_result(std::vector<agent::ContentPart> content, json::Value details, bool is_error) {
  agent::ToolResult result;
  result.content = std::move(content);
  // The tool's output schema describes this object, so scripts get it as
  // the call's structured value.
  agent::SharedJson shared(std::move(details));
  result.details = shared;
  result.structured = shared;
  result.is_error = is_error;
  return result;
}

// An exception_ptr can only be looked into by throwing it again. Anything not derived from
// std::exception has no message to give, so it gets a fixed one.
std::string blocking_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "the rendering stopped";
  }
}

// Saves the sign-in the transport holds now when its tokens differ from
// the saved ones. The OAuth state's lock is held only while the
// credentials are copied.
Task<void> save_refreshed_sign_in(const McpTool& tool, const mcp::ServerConnection& connection) {
  // The copied pointer keeps the handle alive across the waits below. It is used unchecked, so
  // callers must test it first, as call_server_tool does.
  std::shared_ptr<mcp::SignInHandle> handle = connection.sign_in_handle;
  std::optional<std::string> client_id;
  json::Value tokens;
  {
    AsyncMutexGuard guard = co_await handle->lock().lock();
    if (!handle->has_client_configuration()) co_return;
    client_id = handle->client_id();
    tokens = handle->token_answer();
  }
  if (!client_id || tokens.is_null()) co_return;
  // Has to come before the comparison. What gets saved has no empty fields, so comparing with them
  // still in place would make unchanged tokens look new on every call.
  tokens = installed::drop_empty_token_fields(tokens);
  app::App& app = *tool.app();
  const std::string key = installed::server_secret_key(installed::sign_in_kind, connection.server);
  // Only the tokens are compared, because signed_in_at would differ each time. With nothing saved
  // yet the answer is false, and the sign-in is stored.
  const bool unchanged = installed::with_plugin_lock(app, [&](installed::PluginState& state) {
    std::optional<json::Value> saved = installed::get_secret(state, tool.plugin_id(), key);
    if (!saved) return false;
    const json::Value* saved_tokens = saved->find("tokens");
    return saved_tokens != nullptr && *saved_tokens == tokens;
  });
  if (unchanged) co_return;
  // A clock that reads below zero is stored as 0.
  const double now = std::max(0.0, app.clock.wall_seconds());
  json::Value sign_in(json::Object{{"client_id", json::Value(std::move(*client_id))},
                                   {"tokens", std::move(tokens)},
                                   {"signed_in_at", json::Value(now)}});
  // A failed save is only logged: the server has already answered, and that answer should still
  // reach the agent.
  if (Status saved = installed::save_server_sign_in(app, tool.plugin_id(), connection.server, std::move(sign_in));
      !saved.ok()) {
    log::warn(mcp::kMcpLogTarget, "saving a refreshed sign-in",
              {{"error", saved.error().full_text()}, {"plugin", tool.plugin_id()}, {"server", connection.server}});
  }
}

std::string needs_more_access_text(const McpTool& tool) {
  return fmt::format("{} needs more access for {}. The user signs in to it again to grant it.", tool.plugin_name(),
                     tool.listed_name());
}

// The order of the tests picks the message. A lack of scope is looked for before a plain sign-in
// refusal, so a user who is signed in with too little access is told about access. The general
// text comes last, for errors that nothing above explains.
agent::ToolOutput error_answer(const McpTool& tool, const mcp::ServerConnection& connection, const mcp::McpError& error) {
  if (error.kind == mcp::McpErrorKind::timed_out) return fail(call_took_too_long_text(tool.listed_name()));
  if (auto scope = insufficient_scope_challenge(error)) {
    mcp::check_granted_scopes(*tool.app(), tool.plugin_id(), tool.server_name(), scope->scope, scope->challenge);
    return fail(needs_more_access_text(tool));
  }
  // A refusal counts as a missing sign-in only for a server that uses OAuth; for others it falls
  // through to the general texts.
  if (auto challenge = mcp::sign_in_refusal(error);
      challenge && mcp::server_signs_in_with_oauth(*tool.app(), tool.plugin_id(), tool.server_name())) {
    mcp::check_granted_scopes(*tool.app(), tool.plugin_id(), tool.server_name(), mcp::challenge_scope(*challenge), *challenge);
    return fail(fmt::format("{} needs a sign-in.", tool.plugin_name()));
  }
  if (mcp::connection_closed(connection)) {
    return fail(fmt::format("{} stopped running: {}", tool.plugin_name(), error.text()));
  }
  return fail(call_failed_text(tool.listed_name(), error.text()));
}

// Whether the value's strings hold at most `budget` bytes, counted until
// the budget is spent.
bool strings_within(const json::Value& value, std::size_t& budget) {
  // The budget is passed by reference, so the whole tree draws on one amount. Comparing before
  // subtracting keeps the unsigned number from wrapping. With 65536 bytes, a first text of 40000
  // leaves 25536, and a second of 40000 ends the count.
  if (value.is_string()) {
    const std::size_t size = value.as_string().size();
    if (size > budget) return false;
    budget -= size;
    return true;
  }
  if (value.is_array()) {
    for (const json::Value& item : value.as_array())
      if (!strings_within(item, budget)) return false;
    return true;
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.as_object()) {
      if (key.size() > budget) return false;
      budget -= key.size();
      if (!strings_within(item, budget)) return false;
    }
  }
  // Numbers, booleans and null cost nothing.
  return true;
}

// Below this many bytes of text a result renders in microseconds, less
// than the hop to the blocking pool and back costs; a larger one (a big
// text or image to decode) renders there, off the workers.
constexpr std::size_t kInlineRenderBytes = 64 * 1024;

bool renders_inline(const json::Value& answer) {
  // strings_within uses the budget up, so each answer needs a fresh copy. Text of exactly 64 KiB
  // still renders inline.
  std::size_t budget = kInlineRenderBytes;
  return strings_within(answer, budget);
}

// Takes the server's answer by value, since the details are made from it by moving. Rendering
// comes first, while the answer is still complete, and the members that scripts should not get are
// removed afterwards.
Task<agent::ToolOutput> answer_result(const McpTool& tool, json::Value answer) {
  if (!is_tool_result(answer)) {
    co_return fail(fmt::format("{} answered with something other than a result", tool.listed_name()));
  }
  std::vector<agent::ContentPart> content;
  // Both branches keep an exception here instead of letting it out, so one line below turns either
  // into a failed call.
  std::exception_ptr failure;
  if (renders_inline(answer)) {
    try {
      if (tool.fields().before_rendering) tool.fields().before_rendering();
      content = render_tool_result(answer);
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    // The closure shares ownership of the answer with this coroutine, so the rendering on the pool
    // doesn't depend on a local variable.
    std::shared_ptr<const json::Value> shared = std::make_shared<const json::Value>(std::move(answer));
    try {
      auto render = [shared, &tool] {
        if (tool.fields().before_rendering) tool.fields().before_rendering();
        return render_tool_result(*shared);
      };
      content = co_await run_blocking(std::move(render));
    } catch (...) {
      failure = std::current_exception();
    }
    // answer was emptied by the move above and is needed again for isError and the details. It is
    // copied because the shared value is const.
    answer = *shared;
  }
  if (failure) co_return fail(call_failed_text(tool.listed_name(), blocking_failure_text(failure)));
  // Only a literal true marks an error; an absent flag or one of another type means success.
  const json::Value* flag = answer.find("isError");
  const bool is_error = flag != nullptr && flag->is_bool() && flag->as_bool();
  // An error without any text would tell the agent nothing, so a line such as "Notes search
  // reported an error" replaces the whole content, including parts that are not text.
  if (is_error && is_blank_rendering(content)) {
    content.clear();
    content.emplace_back(agent::TextPart{fmt::format("{} {} reported an error", tool.plugin_name(), tool.listed_name())});
  }
  json::Value details = std::move(answer);
  json::Object& object = details.as_object();
  object.erase("_meta");
  object.erase("resultType");
  // An answer with only structuredContent gets an empty list, so the details hold a content array
  // in every case.
  if (!object.contains("content")) object.set("content", json::Value(json::Array{}));
  co_return tool_result(std::move(content), with_call_names(std::move(details), tool), is_error);
}

Task<agent::ToolOutput> call_server_tool(const McpTool& tool, const Connection& connection, json::Value arguments,
                                         CancellationToken stop) {
  json::Object params{{"name", json::Value(tool.listed_name())}};
  // Arguments that are not an object, such as null, are left out of the request instead of being
  // sent as they are.
  if (arguments.is_object()) params.set("arguments", std::move(arguments));
  std::string method = "tools/call";
  // The client ends the request at the time limit or the stop, telling the
  // server before the call gives up, so the call waits on the request alone.
  const mcp::RequestLimit limit{.limit = tool.time_limit(),
                           .timed_out_reason = call_timed_out_reason,
                           .stop = &stop,
                           .stopped_reason = call_stopped_reason};
  json::Value request_params(std::move(params));
  // limit holds a pointer to stop, which lives in this coroutine's frame, so the request has to
  // finish before the function returns. Awaiting it below ensures that.
  Task<mcp::McpResult<json::Value>> requesting =
      connection->client->request(std::move(method), std::move(request_params), limit);
  mcp::McpResult<json::Value> answer = co_await std::move(requesting);
  // A stop comes back as an error of the cancelled kind and must be caught before the general
  // error path, which would report it as a failure.
  if (!answer && answer.error().kind == mcp::McpErrorKind::cancelled) co_return stopped();
  // Runs for errors as well as results, because the transport may have renewed its tokens in
  // either case. A server without a sign-in has no handle.
  if (connection->sign_in_handle) co_await save_refreshed_sign_in(tool, *connection);
  // The answer to an error may record the server's sign-in state.
  if (!answer) co_return co_await run_blocking([&] { return error_answer(tool, *connection, answer.error()); });
  co_return co_await answer_result(tool, std::move(*answer));
}

Task<agent::ToolOutput> call_resource_tool(const McpTool& tool, const Connection& connection, json::Value arguments,
                                           CancellationToken stop) {
  // Checked before anything is sent, so a read without a URI costs no request.
  if (tool.kind() == McpToolKind::read_resource && !resource_uri(arguments)) {
    co_return fail(std::string(read_needs_uri_text));
  }
  std::optional<std::string> cursor = resource_cursor(arguments);
  Task<mcp::McpResult<json::Value>> running = run_resource_tool(tool.kind(), *connection, arguments, std::move(cursor));
  // run_resource_tool is given neither the time limit nor the stop, so both are put around it
  // here: the deadline inside, the race with the stop outside.
  Task<std::optional<mcp::McpResult<json::Value>>> limited = with_deadline(std::move(running), tool.time_limit());
  Task<void> stopping = stop.cancelled();
  auto outcome = co_await race(std::move(limited), std::move(stopping));
  // Index 0 is the request with its deadline and index 1 is the stop.
  if (outcome.index() != 0) co_return stopped();
  std::optional<mcp::McpResult<json::Value>> within = std::move(std::get<0>(outcome));
  // An empty optional means the deadline passed first. The client can also report a time-out of
  // its own as an error, and the check further down gives that the same text.
  if (!within) co_return fail(call_took_too_long_text(tool.listed_name()));
  mcp::McpResult<json::Value> answer = std::move(*within);
  if (!answer) {
    if (answer.error().kind == mcp::McpErrorKind::timed_out) co_return fail(call_took_too_long_text(tool.listed_name()));
    co_return fail(call_failed_text(tool.listed_name(), answer.error().text()));
  }
  std::vector<agent::ContentPart> content;
  json::Value structured;
  if (tool.kind() == McpToolKind::read_resource) {
    // Contents that were read are rendered on the blocking pool whatever their size, unlike tool
    // results: the renderer is also handed a folder for resource files.
    std::shared_ptr<const json::Value> shared = std::make_shared<const json::Value>(std::move(*answer));
    std::exception_ptr failure;
    RenderedRead read;
    try {
      auto render = [shared, &tool] {
        if (tool.fields().before_rendering) tool.fields().before_rendering();
        return render_resource_contents(*shared, resource_files_folder());
      };
      read = co_await run_blocking(std::move(render));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return fail(call_failed_text(tool.listed_name(), blocking_failure_text(failure)));
    content = std::move(read.parts);
    structured = std::move(read.summary);
  } else {
    // The other resource tools show their JSON as text and also return it as the structured value.
    // The text has to be written before the answer is moved.
    content.emplace_back(agent::TextPart{json::write_pretty(*answer)});
    structured = std::move(*answer);
  }
  // Gives the details the same shape as a server tool's result. content_parts_json must read
  // content before the return below moves it.
  json::Value details(json::Object{{"content", content_parts_json(content)},
                                   {"structuredContent", std::move(structured)},
                                   {"isError", json::Value(false)}});
  co_return tool_result(std::move(content), with_call_names(std::move(details), tool), false);
}

// Puts the error and each of its causes on lines of their own, the layout in which
// insufficient_scope_challenge looks for the one line with the challenge.
std::string error_lines(const mcp::McpError& error) {
  std::string lines = error.text() + "\n";
  for (const mcp::TransportCause& cause : error.causes) {
    lines += cause.text;
    lines += '\n';
  }
  return lines;
}

}  // namespace

std::string call_failed_text(std::string_view tool, std::string_view error) {
  return fmt::format("{} failed: {}", tool, error);
}

std::string call_took_too_long_text(std::string_view tool) { return fmt::format("{} took too long", tool); }

Task<agent::ToolOutput> call_mcp_tool(const McpTool& tool, json::Value arguments, CancellationToken stop) {
  // Tested first, so a call that is already stopped doesn't open a connection.
  if (stop.is_cancelled()) co_return stopped();
  // A connected server needs no race against the stop: only a connect waits.
  Connection connection = mcp::live_plugin_connection(*tool.app(), tool.plugin_id(), tool.server_name());
  if (!connection) {
    Task<Result<Connection>> connecting = mcp::connect_plugin_server(tool.app(), tool.plugin_id(), tool.server_name());
    Task<void> stopping = stop.cancelled();
    auto outcome = co_await race(std::move(connecting), std::move(stopping));
    // Index 1 is the stop. A connect that fails lands in index 0 and is reported with its own
    // message.
    if (outcome.index() != 0) co_return stopped();
    Result<Connection> connected = std::move(std::get<0>(outcome));
    if (!connected.ok()) co_return fail(connected.error().message());
    connection = std::move(*connected);
  }
  if (tool.kind() == McpToolKind::server_tool) {
    co_return co_await call_server_tool(tool, connection, std::move(arguments), std::move(stop));
  }
  co_return co_await call_resource_tool(tool, connection, std::move(arguments), std::move(stop));
}

std::optional<InsufficientScope> insufficient_scope_challenge(std::string_view error_lines) {
  // Two spellings count: the OAuth error code "insufficient_scope", matched exactly, and the words
  // "insufficient scope" in any case. The words alone come with no challenge to take apart, so the
  // result then has an empty challenge.
  const bool named = error_lines.find("insufficient_scope") != std::string_view::npos;
  if (!named) {
    const std::string lowered = text::ascii_lowered(error_lines);
    if (lowered.find("insufficient scope") == std::string::npos) return std::nullopt;
  }
  std::string line;
  std::size_t start = 0;
  // Stops at the first line with the code. When only the words were found, named is false, the
  // loop is skipped and line stays empty.
  while (named && start < error_lines.size()) {
    std::size_t end = error_lines.find('\n', start);
    if (end == std::string_view::npos) end = error_lines.size();
    std::string_view candidate = error_lines.substr(start, end - start);
    // A "\r" is dropped only as part of a "\r\n" line end; one at the very end of the text stays.
    if (end < error_lines.size() && candidate.ends_with('\r')) candidate.remove_suffix(1);
    if (candidate.find("insufficient_scope") != std::string_view::npos) {
      line = std::string(candidate);
      break;
    }
    start = end + 1;
  }
  InsufficientScope found;
  const std::size_t bearer = line.find("Bearer");
  // Drops what the transport wrote before the header value: 'refused: Bearer
  // error="insufficient_scope", scope="files"' leaves the part from "Bearer" on. Without that word
  // the whole line serves as the challenge, and the scope is read from whichever was kept.
  found.challenge = bearer == std::string::npos ? line : line.substr(bearer);
  found.scope = mcp::challenge_scope(found.challenge);
  return found;
}

std::optional<InsufficientScope> insufficient_scope_challenge(const mcp::McpError& error) {
  return insufficient_scope_challenge(error_lines(error));
}

}  // namespace zelto::mcp_tools
