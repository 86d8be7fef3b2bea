// The reply of a Responses request: its typed server-sent events become
// assistant events, with web and X searches reported for display and the
// usage read from the terminal response event.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/providers/provider_request.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {

inline constexpr std::string_view kResponsesLogTarget = "zelto_agent::providers::responses";
inline constexpr std::string_view kResponseFailedText = "Response failed";

struct ResponsesStreamState {
  // The message and reasoning items whose text is being received.
  std::optional<std::size_t> text;
  std::optional<std::size_t> thinking;
  Usage usage;
  // Output item id to content index (message, reasoning and function-call
  // items).
  std::map<std::string, std::size_t, std::less<>> item_index;
  // Web and X search items added and not yet done.
  std::set<std::string, std::less<>> open_server_items;
  // Function calls that received at least one argument piece.
  std::set<std::size_t> argument_deltas_seen;
  std::size_t next_index = 0;
  // The response ended for a reason other than completion.
  bool incomplete = false;
  // A terminal response event arrived.
  bool completed = false;
};

// Handles one event of type `type` (the data's own "type", else the SSE
// event name): appends its events to `out`; answers stop after a terminal
// response event ("response.completed", "response.done",
// "response.incomplete") and fail for "response.failed" and "error".
ParseStep parse_responses_event(ResponsesStreamState& state, std::string_view type, const json::Value& data,
                                std::vector<AssistantEvent>& out);

// Once, when reading ended without failure: logs at debug level "{provider
// id} stream ended without response.completed" when no terminal event came,
// prices the usage with the catalog model (zero cost without one) and adds
// Done, Length when the response was incomplete, else Stop. Items still
// open are not closed.
void finish_responses_stream(ResponsesStreamState& state, std::string_view provider_id, const models::RawModel* model,
                             std::vector<AssistantEvent>& out);

// The usage of a response object's "usage": cache read = input_tokens_details.
// cached_tokens; input = input_tokens less it, at least 0; output =
// output_tokens; reasoning = output_tokens_details.reasoning_tokens when
// reported; total = total_tokens, else the sum of the counts. Only
// non-negative integers count.
Usage read_responses_usage(const json::Value& response);

struct ServerToolSummary {
  std::string tool;
  std::string detail;
  std::string summary;
  friend bool operator==(const ServerToolSummary&, const ServerToolSummary&) = default;
};

// What a web or X search item did, from its type and "action": a "find" in
// a page or an "open_page" is a web_fetch of the URL; otherwise a search
// with its trimmed query ("Searched the web for “q”", "Searched X for “q”",
// or without a query "Searched the web", "Searched X").
ServerToolSummary summarize_server_tool(std::string_view item_type, const json::Value& action);

// The StreamParser of the Responses protocol: each event's data is parsed
// strictly; data that is not JSON ("[DONE]") is skipped without a log.
std::unique_ptr<StreamParser> new_responses_parser(std::string provider_id,
                                                   std::shared_ptr<const models::RawModel> model);

}  // namespace zelto::agent
