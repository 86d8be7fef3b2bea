// Folds the streamed events of one reply into an AssistantMessage.
//
// Tolerant by design: every event names the part it addresses by position,
// an event that does not fit the message is ignored instead of failing the
// reply, tool-call arguments are gathered as text and parsed once when the
// call ends, and a stream that stops without Done or Error still yields a
// complete message that says what went wrong.
//
//   MessageAssembler assembler(provider_id, model_id, clock);
//   for (each event) assembler.apply(event);   // copy message() at will
//   AssistantMessage reply = std::move(assembler).finish(cancelled);
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/messages/reply_bounds.hpp"

namespace zelto::agent {

// Texts that finishing writes into a reply that got neither Done nor Error.
inline constexpr std::string_view request_aborted_text = "Request aborted";
inline constexpr std::string_view stream_ended_early_text =
    "Provider stream ended before completion";

class MessageAssembler {
 public:
  // Starts from new_assistant_message(provider, model, clock).
  MessageAssembler(std::string_view provider, std::string_view model, const Clock& clock);

  // Applies one event in arrival order; never fails. Events after Done or
  // Error change the message like any other.
  void apply(const AssistantEvent& event);

  // The message so far; copy it for a snapshot.
  const AssistantMessage& message() const { return message_; }

  // True once the reply's text, reasoning and tool arguments passed
  // kMaxReplyBytes: the delta that would pass it and every later one are
  // dropped, and the reader should end the stream.
  bool cut() const { return cut_; }

  // Ends a reply whose stream sent nothing for `limit`: unless Done or
  // Error came, it fails with reply_stalled_text(limit).
  void end_stalled(std::chrono::seconds limit = kReplyStallLimit);

  // Parses the arguments of every tool call still open (a call past
  // kMaxToolArgumentBytes or kMaxToolArgumentDepth keeps {} and gets a
  // refusal instead); a cut reply fails with kReplyTooLongText; without
  // Done or Error sets Aborted "Request aborted" when `aborted`, else Error
  // "Provider stream ended before completion"; then Stop becomes ToolUse
  // when the message holds a tool call.
  AssistantMessage finish(bool aborted) &&;

 private:
  struct Visitor;

  // Appends `part` unless `index` already names a part.
  void place(std::size_t index, AssistantPart part);
  void finish_tool_call(std::size_t index);
  // Counts `bytes` of streamed content against the reply's bound; false
  // once it is passed.
  bool take(std::size_t bytes);

  AssistantMessage message_;
  // The argument text of each tool call collected so far, by content index.
  std::unordered_map<std::size_t, std::string> argument_texts_;
  // Calls whose argument text passed kMaxToolArgumentBytes; their text is
  // no longer kept.
  std::unordered_set<std::size_t> oversized_calls_;
  std::size_t taken_ = 0;
  bool cut_ = false;
  bool finished_ = false;
};

}  // namespace zelto::agent
