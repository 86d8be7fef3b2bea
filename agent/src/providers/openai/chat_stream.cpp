/*
 * Turns the streamed chunks of a chat-completions reply into assistant events. The parser decodes
 * each server-sent event and passes the chunk on with a state that lives as long as the reply;
 * that state numbers the content blocks and remembers which are open, since the wire never marks
 * where a block starts or ends. Text and thinking blocks close as soon as another kind of content
 * arrives, whereas tool calls stay open until the body ends. Usage and finish reason are only
 * stored on the way and go out with the final Done event.
 */
#include "agent/src/providers/openai/chat_stream.hpp"

#include "base/src/base/log.hpp"
#include "agent/src/model_json/json_repair.hpp"
#include "agent/src/providers/json_members.hpp"
#include "agent/src/providers/token_usage.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/providers/cost.hpp"

namespace zelto::agent {
namespace {

// Does nothing when no text block is open, so callers may use it freely before starting other
// content. Clearing the index makes later text open a new block.
void end_text(ChatStreamState& state, std::vector<AssistantEvent>& out) {
  if (!state.text_block) return;
  out.push_back(assistant_event::TextEnd{*state.text_block});
  state.text_block.reset();
}

void end_thinking(ChatStreamState& state, std::vector<AssistantEvent>& out) {
  if (!state.thinking_block) return;
  out.push_back(assistant_event::ThinkingEnd{*state.thinking_block});
  state.thinking_block.reset();
}

// At most one of the text and thinking blocks is open at a time. Thinking 0, text 1 and thinking
// again gives a third block with index 2, not a return to block 0.
void on_thinking(ChatStreamState& state, const std::string& text, std::vector<AssistantEvent>& out) {
  end_text(state, out);
  if (!state.thinking_block) {
    state.thinking_block = state.next_index++;
    out.push_back(assistant_event::ThinkingStart{*state.thinking_block});
  }
  out.push_back(assistant_event::ThinkingDelta{*state.thinking_block, SharedText(text)});
}

void on_text(ChatStreamState& state, const std::string& text, std::vector<AssistantEvent>& out) {
  end_thinking(state, out);
  if (!state.text_block) {
    state.text_block = state.next_index++;
    out.push_back(assistant_event::TextStart{*state.text_block});
  }
  out.push_back(assistant_event::TextDelta{*state.text_block, SharedText(text)});
}

// Fragments of several calls may be interleaved, so each is matched by the API's own index. With
// one text block before it at content index 0, the API's call 0 gets content index 1, and later
// fragments with API index 0 add their arguments there.
void on_tool_calls(ChatStreamState& state, const json::Array& fragments, std::vector<AssistantEvent>& out) {
  end_text(state, out);
  end_thinking(state, out);
  for (const auto& fragment : fragments) {
    // A fragment without a usable index counts as call 0, which suits replies with a single call.
    const std::uint64_t api_index = count_member(fragment, "index").value_or(0);
    const json::Value& function = member_or_null(fragment, "function");
    auto found = state.tool_call_index.find(api_index);
    if (found == state.tool_call_index.end()) {
      const std::size_t index = state.next_index++;
      found = state.tool_call_index.emplace(api_index, index).first;
      state.open_tool_calls.push_back(index);
      const std::string* id = string_member(fragment, "id");
      // The id and name are read from the call's first fragment only. When that has no id, one is
      // made from the API's index, such as "call_0", so that the tool result has something to
      // refer to.
      out.push_back(assistant_event::ToolCallStart{index, SharedText(id ? *id : "call_" + std::to_string(api_index)),
                                                   SharedText(string_or_empty(function, "name"))});
    }
    if (const std::string* arguments = string_member(function, "arguments"); arguments && !arguments->empty())
      out.push_back(assistant_event::ToolCallDelta{found->second, SharedText(*arguments)});
  }
}

// Any reason not named here, "stop" included, counts as a normal stop.
StopReason stop_reason_of_finish(std::string_view reason) {
  if (reason == "tool_calls" || reason == "function_call") return StopReason::ToolUse;
  if (reason == "length") return StopReason::Length;
  return StopReason::Stop;
}

class ChatParser final : public StreamParser {
 public:
  explicit ChatParser(std::shared_ptr<const models::RawModel> model) : model_(std::move(model)) {}

  ParseStep on_event(const sse::SseEvent& event, std::vector<AssistantEvent>& out) override {
    // The marker is not JSON, so it must be caught before the parse. Done is not sent here but by
    // finish, when the body ends.
    if (text::trim_unicode(event.data) == "[DONE]") return ParseStep::proceed();
    auto chunk = parse_json_repaired(event.data);
    if (!chunk.ok()) {
      ZELTO_LOG_DEBUG(kOpenAiCompatLogTarget, "unparsed sse chunk", {"data", event.data});
      return ParseStep::proceed();
    }
    return parse_chat_chunk(state_, *chunk, out);
  }

  void finish(std::vector<AssistantEvent>& out) override { finish_chat_stream(state_, model_.get(), out); }

 private:
  std::shared_ptr<const models::RawModel> model_;
  ChatStreamState state_;
};

}  // namespace

ParseStep parse_chat_chunk(ChatStreamState& state, const json::Value& chunk, std::vector<AssistantEvent>& out) {
  // This comes before everything else, so a chunk that carries an error changes no state and adds
  // no events.
  if (const json::Value* error = chunk.find("error")) {
    const std::string* message = string_member(*error, "message");
    return ParseStep::fail(message ? *message : std::string(kProviderErrorText));
  }
  // A null usage is skipped, as chunks before the last may carry one and it must not wipe counts
  // already read. Reading it ahead of the choices matters because the chunk with the final usage
  // has an empty choices array and returns just below.
  if (const json::Value* usage = chunk.find("usage"); usage && !usage->is_null()) state.usage = read_chat_usage(*usage);

  const json::Value* choices = chunk.find("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return ParseStep::proceed();
  const json::Value& choice = choices->as_array().front();
  const json::Value& delta = member_or_null(choice, "delta");

  // Compatible servers differ in the name of this member; the second is tried only if the first
  // holds no string, so text sent under both is not doubled.
  const std::string* thinking = string_member(delta, "reasoning_content");
  if (!thinking) thinking = string_member(delta, "reasoning");
  if (thinking && !thinking->empty()) on_thinking(state, *thinking, out);
  if (const std::string* text = string_member(delta, "content"); text && !text->empty()) on_text(state, *text, out);
  if (const json::Value* calls = delta.find("tool_calls"); calls && calls->is_array())
    on_tool_calls(state, calls->as_array(), out);
  if (const std::string* reason = string_member(choice, "finish_reason"))
    state.stop_reason = stop_reason_of_finish(*reason);
  return ParseStep::proceed();
}

// The price is computed here because only now is the usage final. The list of open calls is
// emptied once their end events are out, and Done must stay the last event.
void finish_chat_stream(ChatStreamState& state, const models::RawModel* model, std::vector<AssistantEvent>& out) {
  end_text(state, out);
  end_thinking(state, out);
  for (const std::size_t index : state.open_tool_calls) out.push_back(assistant_event::ToolCallEnd{index});
  state.open_tool_calls.clear();
  state.usage.cost = model ? models::compute_cost(*model, state.usage) : Cost{};
  out.push_back(assistant_event::Done{state.stop_reason.value_or(StopReason::Stop), state.usage});
}

Usage read_chat_usage(const json::Value& report) {
  Usage usage;
  auto cache_read = count_member(report, "prompt_cache_hit_tokens");
  if (!cache_read) cache_read = count_member(member_or_null(report, "prompt_tokens_details"), "cached_tokens");
  usage.cache_read = cache_read.value_or(0);
  const std::uint64_t prompt = count_member(report, "prompt_tokens").value_or(0);
  // The reported prompt count includes the cached tokens: 1000 prompt tokens with 800 cached give
  // an input of 200. The comparison keeps the unsigned subtraction from wrapping around when a
  // server reports more cached tokens than prompt tokens.
  usage.input = prompt > usage.cache_read ? prompt - usage.cache_read : 0;
  usage.output = count_member(report, "completion_tokens").value_or(0);
  // Stays unset when the server reports nothing, which keeps "not reported" apart from zero.
  usage.reasoning_tokens = count_member(member_or_null(report, "completion_tokens_details"), "reasoning_tokens");
  usage.total_tokens = reported_total_or_sum(usage, count_member(report, "total_tokens"));
  return usage;
}

std::unique_ptr<StreamParser> new_chat_parser(std::shared_ptr<const models::RawModel> model) {
  return std::make_unique<ChatParser>(std::move(model));
}

}  // namespace zelto::agent
