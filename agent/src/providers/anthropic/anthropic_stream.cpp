/*
 * Turns the server-sent events of a Messages-API reply into AssistantEvents. An event first tries
 * a quick path for text and thinking deltas; otherwise it is parsed with repair and dispatched by
 * its type. Both paths work on one AnthropicStreamState: a block start enters the block in
 * open_blocks, deltas look it up there and the block stop takes it out. Usage and the stop reason
 * gather in the same state until the finish step, which must come last, turns them into the
 * closing Done or Error.
 */
#include "agent/src/providers/anthropic/anthropic_stream.hpp"

#include "base/src/base/log.hpp"
#include "base/src/json/document.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/model_json/json_repair.hpp"
#include "agent/src/providers/json_members.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tool/tool_arguments.hpp"
#include "agent/src/providers/cost.hpp"

namespace zelto::agent {
namespace {

using OpenBlock = AnthropicStreamState::OpenBlock;
using Kind = OpenBlock::Kind;

// Gives the key of a block in open_blocks. A missing index, or one that is no unsigned number,
// reads as 0. parse_text_delta applies the same rule to its flat nodes, so a change here must be
// made there too.
std::uint64_t block_key(const json::Value& data) {
  const json::Value* index = data.find("index");
  if (!index) return 0;
  return index->as_u64().value_or(0);
}

// Takes the usage first, so counts are kept even when the event has no stop reason; in that case
// the earlier outcome stays as well. A known good reason is stored as a StopReason, the others as
// a text, and finish_anthropic_stream later turns such a text into an Error event.
void on_message_delta(AnthropicStreamState& state, const json::Value& data) {
  update_usage(state.usage, member_or_null(data, "usage"));
  const json::Value& delta = member_or_null(data, "delta");
  const std::string* reason = string_member(delta, "stop_reason");
  if (!reason) return;
  if (*reason == "end_turn" || *reason == "pause_turn" || *reason == "stop_sequence") {
    state.outcome = StopReason::Stop;
  } else if (*reason == "max_tokens") {
    state.outcome = StopReason::Length;
  } else if (*reason == "tool_use") {
    state.outcome = StopReason::ToolUse;
  } else if (*reason == "refusal") {
    const std::string* explanation = string_member(member_or_null(delta, "stop_details"), "explanation");
    state.outcome = explanation && !explanation->empty() ? *explanation : std::string(kRefusedText);
  } else if (*reason == "sensitive") {
    state.outcome = std::string("Provider stopped with: sensitive");
  } else {
    // An unknown reason ends the reply as an error and is not taken for a normal stop: "foo" gives
    // "Unhandled stop reason: foo".
    state.outcome = "Unhandled stop reason: " + *reason;
  }
}

// Opens a block: gives it a content index, sends its first events and stores it for the deltas and
// the stop that follow. Text, thinking or a signature already present in the start event goes out
// as a delta right after the start, so it is not lost.
ParseStep on_block_start(AnthropicStreamState& state, const json::Value& data, std::vector<AssistantEvent>& out) {
  const json::Value& block = member_or_null(data, "content_block");
  const std::uint64_t key = block_key(data);
  const std::string type = string_or_empty(block, "type");
  // A fallback block is passed over while no block has been opened, but fails the stream once one
  // has. When passed over it gets no content index and no entry, so its own deltas and stop find
  // nothing and are dropped.
  if (type == "fallback") {
    if (state.next_content_index == 0) return ParseStep::proceed();
    return ParseStep::fail(std::string(kFallbackText));
  }
  OpenBlock open;
  // Counts the blocks opened here and is separate from the wire index used as key. If a fallback
  // at wire index 0 was passed over, the block at wire index 1 gets content index 0.
  open.content_index = state.next_content_index++;
  const std::size_t i = open.content_index;
  if (type == "text") {
    open.kind = Kind::text;
    out.push_back(assistant_event::TextStart{i});
    if (const std::string* text = string_member(block, "text"); text && !text->empty())
      out.push_back(assistant_event::TextDelta{i, SharedText(*text)});
  } else if (type == "thinking") {
    open.kind = Kind::thinking;
    out.push_back(assistant_event::ThinkingStart{i});
    if (const std::string* text = string_member(block, "thinking"); text && !text->empty())
      out.push_back(assistant_event::ThinkingDelta{i, SharedText(*text)});
    if (const std::string* signature = string_member(block, "signature"); signature && !signature->empty())
      out.push_back(assistant_event::ThinkingSignature{i, SharedText(*signature)});
  } else if (type == "tool_use") {
    open.kind = Kind::tool_use;
    out.push_back(assistant_event::ToolCallStart{i, SharedText(string_or_empty(block, "id")),
                                                 SharedText(string_or_empty(block, "name"))});
  } else if (type == "server_tool_use") {
    open.kind = Kind::server_tool_use;
    open.id = string_or_empty(block, "id");
    open.name = string_or_empty(block, "name");
    // The input is still empty here because it arrives in pieces. on_block_stop sends the block
    // again under the same content index with the input filled in.
    json::Object start;
    start.set("id", json::Value(open.id));
    start.set("input", json::Object{});
    start.set("name", json::Value(open.name));
    start.set("type", "server_tool_use");
    out.push_back(assistant_event::ServerBlock{i, SharedJson(json::Value(std::move(start)))});
  } else {
    open.kind = Kind::raw;
    // Kept until the stop, where on_block_stop reads the type and tool_use_id from it to see
    // whether it is the result of a server tool.
    open.block = block;
    out.push_back(assistant_event::ServerBlock{i, SharedJson(block)});
  }
  state.open_blocks[key] = std::move(open);
  return ParseStep::proceed();
}

// Deltas for a block that is not open are dropped. For text, thinking and signatures the type of
// the delta picks the event, not the kind of the block. parse_text_delta must give the same events
// for text and thinking, so the two have to be changed together.
void on_block_delta(AnthropicStreamState& state, const json::Value& data, std::vector<AssistantEvent>& out) {
  const auto found = state.open_blocks.find(block_key(data));
  if (found == state.open_blocks.end()) return;
  OpenBlock& open = found->second;
  const std::size_t i = open.content_index;
  const json::Value& delta = member_or_null(data, "delta");
  const std::string type = string_or_empty(delta, "type");
  if (type == "text_delta") {
    if (const std::string* text = string_member(delta, "text")) out.push_back(assistant_event::TextDelta{i, SharedText(*text)});
  } else if (type == "thinking_delta") {
    if (const std::string* text = string_member(delta, "thinking"))
      out.push_back(assistant_event::ThinkingDelta{i, SharedText(*text)});
  } else if (type == "signature_delta") {
    if (const std::string* signature = string_member(delta, "signature"); signature && !signature->empty())
      out.push_back(assistant_event::ThinkingSignature{i, SharedText(*signature)});
  } else if (type == "input_json_delta") {
    const std::string piece = string_or_empty(delta, "partial_json");
    // Input of a request tool is passed on piece by piece, while that of a server tool is
    // collected in the block until its stop. Other kinds of block ignore input pieces.
    if (open.kind == Kind::tool_use && !piece.empty()) {
      out.push_back(assistant_event::ToolCallDelta{i, SharedText(piece)});
    } else if (open.kind == Kind::server_tool_use) {
      open.input += piece;
    }
  }
}

// Closes a block and sends what its kind needs at the end. A stop for a block that is not open
// does nothing, so a repeated stop sends no second end event.
void on_block_stop(AnthropicStreamState& state, const json::Value& data, std::vector<AssistantEvent>& out) {
  const auto found = state.open_blocks.find(block_key(data));
  if (found == state.open_blocks.end()) return;
  // Moved out first, because the erase destroys the entry that `found` refers to.
  OpenBlock open = std::move(found->second);
  state.open_blocks.erase(found);
  const std::size_t i = open.content_index;
  switch (open.kind) {
    case Kind::text:
      out.push_back(assistant_event::TextEnd{i});
      return;
    case Kind::thinking:
      out.push_back(assistant_event::ThinkingEnd{i});
      return;
    case Kind::tool_use:
      out.push_back(assistant_event::ToolCallEnd{i});
      return;
    case Kind::server_tool_use: {
      // Parsed only now, since a single piece need not be valid JSON: {"que and ry":"rain"} make
      // sense only when joined.
      json::Value input = parse_tool_arguments(open.input);
      // Must be worked out before the input is moved into the block below.
      std::string detail = describe_server_tool_use(open.name, input);
      json::Object block;
      block.set("id", json::Value(open.id));
      block.set("input", std::move(input));
      block.set("name", json::Value(open.name));
      block.set("type", "server_tool_use");
      out.push_back(assistant_event::ServerBlock{i, SharedJson(json::Value(std::move(block)))});
      out.push_back(assistant_event::ServerToolStart{SharedText(open.id), SharedText(open.name), SharedText(detail)});
      // Remembered by id, so that the later result block, which refers to the use through
      // tool_use_id, can be described with the tool's name and detail. The detail is moved here,
      // after its last use in ServerToolStart.
      state.server_tool_uses[open.id] = AnthropicStreamState::ServerToolUse{open.name, std::move(detail)};
      return;
    }
    case Kind::raw: {
      const std::string type = string_or_empty(open.block, "type");
      const std::string* use_id = string_member(open.block, "tool_use_id");
      // Only a result block that names its tool use goes on from here; other raw blocks were
      // already sent whole at their start. "web_search_tool_result" passes the check on the type.
      if (!type.ends_with("_tool_result") || !use_id) return;
      const auto use = state.server_tool_uses.find(*use_id);
      if (use == state.server_tool_uses.end()) return;
      // The use is taken out of the map, so a second result with the same id gives no second
      // ServerToolEnd.
      AnthropicStreamState::ServerToolUse taken = std::move(use->second);
      state.server_tool_uses.erase(use);
      std::string summary = describe_server_tool_result(taken.name, taken.detail, open.block);
      out.push_back(assistant_event::ServerToolEnd{SharedText(*use_id), SharedText(taken.name), SharedText(taken.detail),
                                                   SharedText(summary)});
      return;
    }
  }
}

// The `error_code` of a result's content, or of the first element of a
// content list that has one; underscores shown as spaces.
std::optional<std::string> result_error(const json::Value& block) {
  const json::Value& content = member_or_null(block, "content");
  const std::string* code = string_member(content, "error_code");
  if (!code && content.is_array()) {
    for (const auto& element : content.as_array()) {
      if ((code = string_member(element, "error_code"))) break;
    }
  }
  if (!code) return std::nullopt;
  // Works on a copy because the block itself must stay as received. "max_uses_exceeded" becomes
  // "max uses exceeded".
  std::string text = *code;
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

// The last member `key` of an object node, as a Value keeps it.
std::optional<json::Node> last_member(const json::Node& node, std::string_view key) {
  std::optional<json::Node> found;
  if (!node.is_object()) return found;
  // Runs to the end without stopping at the first match: in {"type":"a","type":"b"} the second one
  // has to win, or this path would differ from the one over the value tree.
  for (const json::Node::Member member : node.members()) {
    if (member.name() == key) found = member.value;
  }
  return found;
}

// A missing node and one that is not a string both read as empty, which matches no delta type. The
// result is a view, so it is good only while the document keeps this parse.
std::string_view string_node_or_empty(const std::optional<json::Node>& node) {
  return node && node->is_string() ? node->as_string() : std::string_view();
}

// Most of a streamed reply is text or thinking deltas: those are read from a
// flat parse without building a value tree, with exactly the outcome
// on_block_delta gives them. False, with nothing added, for any other event
// (and any text that is not strict JSON), which takes the general path.
bool parse_text_delta(AnthropicStreamState& state, const sse::SseEvent& event, json::Document& document,
                      std::vector<AssistantEvent>& out) {
  if (!parse_document(event.data, document).ok()) return false;
  const json::Node root = document.root();
  const std::optional<json::Node> type = last_member(root, "type");
  // A type inside the data outranks the event name, which counts only for an object without a
  // type. A type that is not a string goes to the general path, where the event name is tried
  // instead.
  if (type ? !type->is_string() || type->as_string() != "content_block_delta"
           : !root.is_object() || event.event != "content_block_delta") {
    return false;
  }
  const std::optional<json::Node> delta = last_member(root, "delta");
  const std::string_view delta_type = delta ? string_node_or_empty(last_member(*delta, "type")) : std::string_view();
  const bool text = delta_type == "text_delta";
  if (!text && delta_type != "thinking_delta") return false;
  const std::optional<json::Node> index = last_member(root, "index");
  const auto found = state.open_blocks.find(index ? index->as_u64().value_or(0) : 0);
  // True although nothing was added: the event is dealt with, as on_block_delta would drop it too.
  // False would only have it parsed a second time.
  if (found == state.open_blocks.end()) return true;
  // The delta is certain to be set here, since without one the delta type is empty and the
  // function has already returned.
  const std::optional<json::Node> piece = last_member(*delta, text ? "text" : "thinking");
  if (!piece || !piece->is_string()) return true;
  const std::size_t i = found->second.content_index;
  if (text) {
    out.push_back(assistant_event::TextDelta{i, SharedText(piece->as_string())});
  } else {
    out.push_back(assistant_event::ThinkingDelta{i, SharedText(piece->as_string())});
  }
  return true;
}

// Holds the state of one reply. Events must arrive in stream order, with finish after the last
// one; the state is not made new afterwards, so an instance serves a single stream. The model may
// be null, which leaves the cost at its default.
class AnthropicParser final : public StreamParser {
 public:
  explicit AnthropicParser(std::shared_ptr<const models::RawModel> model) : model_(std::move(model)) {}

  ParseStep on_event(const sse::SseEvent& event, std::vector<AssistantEvent>& out) override {
    if (parse_text_delta(state_, event, document_, out)) return ParseStep::proceed();
    auto data = parse_json_repaired(event.data);
    // Data that even the repair cannot read does not end the stream; the event is logged and
    // passed over.
    if (!data.ok()) {
      ZELTO_LOG_DEBUG(kAnthropicLogTarget, "unparsed sse chunk", {"data", event.data});
      return ParseStep::proceed();
    }
    std::string_view type;
    // Same order of precedence as in parse_text_delta: the data's own type, then the event name.
    // With neither, the event is ignored. The view refers to `data` or `event`, which both outlive
    // the call below.
    if (const std::string* own = string_member(*data, "type")) {
      type = *own;
    } else if (event.event) {
      type = *event.event;
    } else {
      return ParseStep::proceed();
    }
    return parse_anthropic_events(state_, type, *data, out);
  }

  void finish(std::vector<AssistantEvent>& out) override { finish_anthropic_stream(state_, model_.get(), out); }

 private:
  std::shared_ptr<const models::RawModel> model_;
  AnthropicStreamState state_ = new_anthropic_stream_state();
  // Kept between events so its storage is reused.
  json::Document document_;
};

}  // namespace

AnthropicStreamState new_anthropic_stream_state() { return AnthropicStreamState{}; }

// Dispatches one parsed event by its type and tells the caller how to go on: an error event or a
// late fallback block fails, message_stop stops, and the rest proceeds. Unknown types are ignored,
// so new kinds of event do not break the stream.
ParseStep parse_anthropic_events(AnthropicStreamState& state, std::string_view type, const json::Value& data,
                                 std::vector<AssistantEvent>& out) {
  if (type == "error") {
    const std::string* message = string_member(member_or_null(data, "error"), "message");
    return ParseStep::fail(message ? *message : std::string(kProviderErrorText));
  }
  if (type == "message_start") {
    // Gives the first counts, usually with the input tokens; the usage in message_delta later
    // overwrites those it names.
    update_usage(state.usage, member_or_null(member_or_null(data, "message"), "usage"));
  } else if (type == "message_delta") {
    on_message_delta(state, data);
  } else if (type == "content_block_start") {
    return on_block_start(state, data, out);
  } else if (type == "content_block_delta") {
    on_block_delta(state, data, out);
  } else if (type == "content_block_stop") {
    on_block_stop(state, data, out);
  } else if (type == "message_stop") {
    // Lets finish_anthropic_stream tell a complete reply from one that was cut off.
    state.stopped = true;
    return ParseStep::stop();
  }
  return ParseStep::proceed();
}

// Ends the reply: closes blocks that got no stop, then adds exactly one Done or Error as the last
// event. Open blocks must be closed first, so that their end events come before the closing one.
void finish_anthropic_stream(AnthropicStreamState& state, const models::RawModel* model, std::vector<AssistantEvent>& out) {
  for (const auto& [key, open] : state.open_blocks) {
    const std::size_t i = open.content_index;
    // Only text, thinking and tool call blocks have an end event to send. The input collected so
    // far for an open server tool is dropped together with its block.
    if (open.kind == Kind::text) out.push_back(assistant_event::TextEnd{i});
    if (open.kind == Kind::thinking) out.push_back(assistant_event::ThinkingEnd{i});
    if (open.kind == Kind::tool_use) out.push_back(assistant_event::ToolCallEnd{i});
  }
  state.open_blocks.clear();
  // Computed here because the counts can change up to the last event.
  state.usage.cost = model ? models::compute_cost(*model, state.usage) : Cost{};
  auto error = [&out](std::string_view text) {
    out.push_back(assistant_event::Error{StreamErrorReason::Error, SharedText(text)});
  };
  // The order of the checks matters: a reply without message_stop is reported as cut off even if a
  // stop reason had arrived. A missing reason comes next, then a reason stored as text.
  if (!state.stopped) return error(kEndedBeforeStopText);
  if (std::holds_alternative<std::monostate>(state.outcome)) return error(kEndedWithoutReasonText);
  if (const auto* text = std::get_if<std::string>(&state.outcome)) return error(*text);
  // The checks above leave only a StopReason in the outcome, so std::get finds what it asks for.
  // Done is also the only event here that carries the usage.
  out.push_back(assistant_event::Done{std::get<StopReason>(state.outcome), state.usage});
}

// Counts overwrite the earlier ones and are not added up; one missing from the report keeps its
// value. With input_tokens 100 and output_tokens 1 at the start, then output_tokens 50 in a delta,
// input stays 100, output becomes 50 and, without cache tokens, the total is 150.
void update_usage(Usage& usage, const json::Value& report) {
  auto copy = [](const json::Value& from, std::string_view key, std::uint64_t& into) {
    if (const std::optional<std::uint64_t> count = count_member(from, key)) into = *count;
  };
  copy(report, "input_tokens", usage.input);
  copy(report, "output_tokens", usage.output);
  copy(report, "cache_read_input_tokens", usage.cache_read);
  copy(report, "cache_creation_input_tokens", usage.cache_write);
  if (const json::Value* details = report.find("output_tokens_details")) {
    if (const std::optional<std::uint64_t> thinking = count_member(*details, "thinking_tokens"))
      usage.reasoning_tokens = *thinking;
  }
  // Worked out again from all four counts, as a report may hold only some of them. Reasoning
  // tokens are left out because they are a part of the output tokens.
  usage.total_tokens = usage.input + usage.output + usage.cache_read + usage.cache_write;
}

// Gives the short detail shown for a tool use and reused in the summary of its result. The two web
// tools show just their trimmed query or address, other tools their whole input as compact JSON.
// An empty input object gives an empty detail, not "{}".
std::string describe_server_tool_use(std::string_view name, const json::Value& input) {
  if (name == "web_search") return std::string(text::trim_unicode(string_or_empty(input, "query")));
  if (name == "web_fetch") return std::string(text::trim_unicode(string_or_empty(input, "url")));
  if (input.is_object() && input.as_object().empty()) return std::string();
  return json::write_compact(input);
}

// Builds the closing summary from the name and detail saved at the tool use and the error, if any,
// found in the result block. A web_fetch with the error code "url_not_accessible" ends in ": url
// not accessible" after the detail.
std::string describe_server_tool_result(std::string_view name, std::string_view detail, const json::Value& block) {
  const auto error = result_error(block);
  if (name == "web_search") {
    if (error) return "Web search failed: " + *error;
    // Avoids a pair of quotes with nothing between them when the query was missing or blank.
    if (detail.empty()) return "Searched the web";
    return "Searched the web for \u201C" + std::string(detail) + "\u201D";
  }
  if (name == "web_fetch") {
    if (error) return "Could not read " + std::string(detail) + ": " + *error;
    return "Read " + std::string(detail);
  }
  if (error) return std::string(name) + " failed: " + *error;
  return "Ran " + std::string(name);
}

std::unique_ptr<StreamParser> new_anthropic_parser(std::shared_ptr<const models::RawModel> model) {
  return std::make_unique<AnthropicParser>(std::move(model));
}

}  // namespace zelto::agent
