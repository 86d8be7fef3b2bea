/*
 * Turns the server-sent events of a Responses reply into assistant events. For each event
 * ResponsesParser parses the data, picks the type and passes both to parse_responses_event, which
 * keeps its progress in one ResponsesStreamState. An added item gets a content index, later events
 * find that index through the item id, and a terminal event stores the usage and the end flags.
 * Done comes from finish_responses_stream, which reads what was stored and so has to run after the
 * last event.
 */
#include "agent/src/providers/responses/responses_stream.hpp"

#include "base/src/base/log.hpp"
#include "agent/src/model_json/json_repair.hpp"
#include "agent/src/providers/json_members.hpp"
#include "agent/src/providers/token_usage.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/providers/cost.hpp"

namespace zelto::agent {
namespace {

bool is_search_item(std::string_view type) { return type == "web_search_call" || type == "x_search_call"; }

// Reads the string under `key` as an item id. No such string and an id that was never given an
// index both yield nullopt, so the caller can drop the event or fall back.
std::optional<std::size_t> indexed_item(const ResponsesStreamState& state, const json::Value& data,
                                        std::string_view key) {
  const std::string* id = string_member(data, key);
  if (!id) return std::nullopt;
  const auto found = state.item_index.find(*id);
  if (found == state.item_index.end()) return std::nullopt;
  return found->second;
}

void on_item_added(ResponsesStreamState& state, const json::Value& item, std::vector<AssistantEvent>& out) {
  const std::string id = string_or_empty(item, "id");
  const std::string type = string_or_empty(item, "type");
  if (is_search_item(type)) {
    // Search items are tracked by id alone and take no content index, so the other items stay
    // numbered without gaps: a reasoning item, a search and a message give the reasoning 0 and the
    // message 1.
    state.open_server_items.insert(id);
    ServerToolSummary summary = summarize_server_tool(type, member_or_null(item, "action"));
    out.push_back(assistant_event::ServerToolStart{SharedText(id), SharedText(summary.tool), SharedText(summary.detail)});
    return;
  }
  // Other item types leave before an index is taken, so they use up no number, and on_item_done
  // finds no entry for their id.
  if (type != "message" && type != "reasoning" && type != "function_call") return;
  const std::size_t index = state.next_index++;
  state.item_index[id] = index;
  if (type == "message") {
    // The newest message becomes the open one, which delta_target falls back on when a delta's
    // item id is not known; reasoning items do the same below.
    state.text = index;
    out.push_back(assistant_event::TextStart{index});
  } else if (type == "reasoning") {
    state.thinking = index;
    out.push_back(assistant_event::ThinkingStart{index});
  } else {
    out.push_back(assistant_event::ToolCallStart{index, SharedText(string_or_empty(item, "call_id")),
                                                 SharedText(string_or_empty(item, "name"))});
  }
}

void on_item_done(ResponsesStreamState& state, const json::Value& item, std::vector<AssistantEvent>& out) {
  const std::string type = string_or_empty(item, "type");
  if (is_search_item(type)) {
    const std::string id = string_or_empty(item, "id");
    const auto open = state.open_server_items.find(id);
    // A search that was never added, or has already ended, produces nothing, so a ServerToolEnd
    // never comes without an earlier ServerToolStart.
    if (open == state.open_server_items.end()) return;
    state.open_server_items.erase(open);
    // Built again from this item's action, which may hold a query or URL that the added item did
    // not.
    ServerToolSummary summary = summarize_server_tool(type, member_or_null(item, "action"));
    out.push_back(assistant_event::ServerToolEnd{SharedText(id), SharedText(summary.tool), SharedText(summary.detail),
                                                 SharedText(summary.summary)});
    return;
  }
  const auto index = indexed_item(state, item, "id");
  if (!index) return;
  if (type == "message") {
    out.push_back(assistant_event::TextEnd{*index});
    // From here a text delta without a known item id has no target and is dropped, until another
    // message is added.
    state.text.reset();
  } else if (type == "reasoning") {
    out.push_back(assistant_event::ThinkingEnd{*index});
    state.thinking.reset();
  } else if (type == "function_call") {
    // The full arguments go out only when no piece came before, since sending them after pieces
    // would repeat the text. A call that streamed `{"a":` and `1}` gets nothing more here; one
    // that streamed nothing gets `{"a":1}` as a single delta.
    if (!state.argument_deltas_seen.contains(*index)) {
      if (const std::string* arguments = string_member(item, "arguments"))
        out.push_back(assistant_event::ToolCallDelta{*index, SharedText(*arguments)});
    }
    out.push_back(assistant_event::ToolCallEnd{*index});
  }
}

// The text or thinking delta of an item: its own index when known, else the
// open one of that kind.
std::optional<std::size_t> delta_target(const ResponsesStreamState& state, const json::Value& data,
                                        std::optional<std::size_t> open) {
  if (auto index = indexed_item(state, data, "item_id")) return index;
  return open;
}

// Sends no event itself: the usage and flags wait in the state for finish_responses_stream, and
// the returned stop ends the reading.
ParseStep on_terminal(ResponsesStreamState& state, const json::Value& data, bool incomplete) {
  const json::Value& response = member_or_null(data, "response");
  state.usage = read_responses_usage(response);
  // The response's own status can mark the reply as cut short even when the event was
  // "response.completed" or "response.done". The flag in the state is raised here and never
  // cleared.
  if (const std::string* status = string_member(response, "status"); status && *status == "incomplete")
    incomplete = true;
  if (incomplete) state.incomplete = true;
  state.completed = true;
  return ParseStep::stop();
}

// Holds the state of a single reply. Nothing resets that state, so each reply needs a new parser.
class ResponsesParser final : public StreamParser {
 public:
  ResponsesParser(std::string provider_id, std::shared_ptr<const models::RawModel> model)
      : provider_id_(std::move(provider_id)), model_(std::move(model)) {}

  ParseStep on_event(const sse::SseEvent& event, std::vector<AssistantEvent>& out) override {
    auto data = parse_json_repaired(event.data);
    // Going on instead of failing keeps the content already received and lets later events still
    // arrive.
    if (!data.ok()) return ParseStep::proceed();
    // A view into the parsed data or the event, both of which live until the call below returns.
    // With neither source it stays empty and matches no known type.
    std::string_view type;
    if (const std::string* own = string_member(*data, "type")) {
      type = *own;
    } else if (event.event) {
      type = *event.event;
    }
    return parse_responses_event(state_, type, *data, out);
  }

  void finish(std::vector<AssistantEvent>& out) override {
    finish_responses_stream(state_, provider_id_, model_.get(), out);
  }

 private:
  std::string provider_id_;
  std::shared_ptr<const models::RawModel> model_;
  ResponsesStreamState state_;
};

}  // namespace

ParseStep parse_responses_event(ResponsesStreamState& state, std::string_view type, const json::Value& data,
                                std::vector<AssistantEvent>& out) {
  if (type == "response.output_item.added") {
    on_item_added(state, member_or_null(data, "item"), out);
  } else if (type == "response.output_item.done") {
    on_item_done(state, member_or_null(data, "item"), out);
  } else if (type == "response.output_text.delta") {
    const std::string* delta = string_member(data, "delta");
    if (const auto index = delta_target(state, data, state.text); index && delta)
      out.push_back(assistant_event::TextDelta{*index, SharedText(*delta)});
  } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
    // Summary text and reasoning text both end up in the same kind of thinking block.
    const std::string* delta = string_member(data, "delta");
    if (const auto index = delta_target(state, data, state.thinking); index && delta)
      out.push_back(assistant_event::ThinkingDelta{*index, SharedText(*delta)});
  } else if (type == "response.function_call_arguments.delta") {
    const std::string* delta = string_member(data, "delta");
    // Unlike text and thinking, arguments have no open item to fall back on: a piece whose item id
    // is unknown is dropped.
    if (const auto index = indexed_item(state, data, "item_id"); index && delta) {
      // Tells on_item_done not to send the full arguments again; an empty piece counts too.
      state.argument_deltas_seen.insert(*index);
      out.push_back(assistant_event::ToolCallDelta{*index, SharedText(*delta)});
    }
  } else if (type == "response.completed" || type == "response.done") {
    return on_terminal(state, data, false);
  } else if (type == "response.incomplete") {
    return on_terminal(state, data, true);
  } else if (type == "response.failed") {
    const std::string* message = string_member(member_or_null(member_or_null(data, "response"), "error"), "message");
    return ParseStep::fail(message ? *message : std::string(kResponseFailedText));
  } else if (type == "error") {
    const std::string* message = string_member(data, "message");
    // The top-level message wins over the one nested under "error"; the fixed text serves when
    // neither is there.
    if (!message) message = string_member(member_or_null(data, "error"), "message");
    return ParseStep::fail(message ? *message : std::string(kProviderErrorText));
  }
  // Also reached by event types not listed above, which are ignored, so an unfamiliar event does
  // not end the stream.
  return ParseStep::proceed();
}

void finish_responses_stream(ResponsesStreamState& state, std::string_view provider_id, const models::RawModel* model,
                             std::vector<AssistantEvent>& out) {
  if (!state.completed)
    ZELTO_LOG_DEBUG(kResponsesLogTarget, std::string(provider_id) + " stream ended without response.completed");
  // Overwrites only the cost. The counts are those on_terminal stored, or a default Usage when no
  // terminal event came.
  state.usage.cost = model ? models::compute_cost(*model, state.usage) : Cost{};
  out.push_back(assistant_event::Done{state.incomplete ? StopReason::Length : StopReason::Stop, state.usage});
}

Usage read_responses_usage(const json::Value& response) {
  const json::Value& report = member_or_null(response, "usage");
  Usage usage;
  usage.cache_read = count_member(member_or_null(report, "input_tokens_details"), "cached_tokens").value_or(0);
  const std::uint64_t input = count_member(report, "input_tokens").value_or(0);
  // The reported input includes the cached tokens, so they are taken out: 1200 input tokens with
  // 1000 cached give 200 here. The comparison is needed because the unsigned subtraction would
  // wrap if the cached count were larger.
  usage.input = input > usage.cache_read ? input - usage.cache_read : 0;
  usage.output = count_member(report, "output_tokens").value_or(0);
  // Kept optional, unlike the counts above, so that an unreported value stays distinct from zero.
  usage.reasoning_tokens = count_member(member_or_null(report, "output_tokens_details"), "reasoning_tokens");
  // Has to come after the counts above, which the fallback sum is made from.
  usage.total_tokens = reported_total_or_sum(usage, count_member(report, "total_tokens"));
  return usage;
}

ServerToolSummary summarize_server_tool(std::string_view item_type, const json::Value& action) {
  // Trimming first makes a query or URL of nothing but white space count as absent in the checks
  // below.
  const std::string query(text::trim_unicode(string_or_empty(action, "query")));
  const std::string url(text::trim_unicode(string_or_empty(action, "url")));
  // Affects the summary wording only; an X search is still reported under the tool name
  // "web_search".
  const bool x = item_type == "x_search_call";
  const std::string* type = string_member(action, "type");
  // A "find" or "open_page" without a URL falls through to the search forms. With the pattern
  // "price" and a URL u the detail is "price in u" and the summary "Searched u".
  if (type && *type == "find" && !url.empty()) {
    const std::string pattern(text::trim_unicode(string_or_empty(action, "pattern")));
    return {"web_fetch", pattern.empty() ? url : pattern + " in " + url, "Searched " + url};
  }
  if (type && *type == "open_page" && !url.empty()) return {"web_fetch", url, "Read " + url};
  if (!query.empty())
    return {"web_search", query, (x ? "Searched X for \u201C" : "Searched the web for \u201C") + query + "\u201D"};
  return {"web_search", "", x ? "Searched X" : "Searched the web"};
}

std::unique_ptr<StreamParser> new_responses_parser(std::string provider_id,
                                                   std::shared_ptr<const models::RawModel> model) {
  return std::make_unique<ResponsesParser>(std::move(provider_id), std::move(model));
}

}  // namespace zelto::agent
