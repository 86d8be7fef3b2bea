/*
 * Folds streamed events into one AssistantMessage: apply() hands each event to a Visitor overload,
 * which adds or extends the part at the event's index. Text, reasoning and signatures go straight
 * into the message, while tool arguments wait in argument_texts_ until the call ends or finish()
 * closes it. take() counts deltas against a bound for the whole reply, and a separate bound limits
 * the arguments of each call. finish() comes last, since it settles the stop reason and moves the
 * message out.
 */
#include "agent/src/messages/message_assembler.hpp"

#include <utility>

#include "base/src/base/log.hpp"
#include "agent/src/messages/reply_bounds.hpp"
#include "agent/src/model_json/json_depth.hpp"
#include "agent/src/tool/tool_arguments.hpp"

namespace zelto::agent {

namespace ev = assistant_event;

namespace {

constexpr std::string_view log_target = "zelto_agent::stream";

// Providers must address parts densely; a piece that fits no part is lost,
// which the debug log shows.
void log_dropped(std::string_view what, std::size_t index, std::size_t parts) {
  ZELTO_LOG_DEBUG(log_target, "dropping streamed piece that fits no part", {"piece", what},
                  {"content_index", index}, {"parts", parts});
}

}  // namespace

// Nested in the assembler so that it can reach private state. std::visit needs an overload for
// each alternative of AssistantEvent, so a new event type does not compile until it is handled
// here.
struct MessageAssembler::Visitor {
  MessageAssembler& self;

  template <class Part>
  Part* part_at(std::size_t index) const {
    auto& content = self.message_.content;
    // Null means either an index past the end or a part of another kind; callers treat both as a
    // dropped piece.
    return index < content.size() ? std::get_if<Part>(&content[index]) : nullptr;
  }

  // Events that only mark a moment: nothing to fold in.
  void operator()(const ev::Start&) const {}
  void operator()(const ev::TextEnd&) const {}
  void operator()(const ev::ThinkingEnd&) const {}
  void operator()(const ev::ServerToolStart&) const {}
  void operator()(const ev::ServerToolEnd&) const {}

  void operator()(const ev::TextStart& e) const { self.place(e.content_index, TextPart{}); }
  void operator()(const ev::ThinkingStart& e) const {
    self.place(e.content_index, ThinkingPart{});
  }

  void operator()(const ev::TextDelta& e) const {
    // Counted before anything is added, so a delta past the bound leaves not even an empty part
    // behind. The place() call then lets a delta work without a preceding start event.
    if (!self.take(e.delta.view().size())) return;
    self.place(e.content_index, TextPart{});
    // A delta for another kind of part, or for an index beyond the end (which
    // got an empty part above), is dropped.
    if (auto* part = part_at<TextPart>(e.content_index)) {
      part->text.append(e.delta);
    } else {
      log_dropped("text", e.content_index, self.message_.content.size());
    }
  }
  void operator()(const ev::ThinkingDelta& e) const {
    if (!self.take(e.delta.view().size())) return;
    self.place(e.content_index, ThinkingPart{});
    if (auto* part = part_at<ThinkingPart>(e.content_index)) {
      part->thinking.append(e.delta);
    } else {
      log_dropped("thinking", e.content_index, self.message_.content.size());
    }
  }
  void operator()(const ev::ThinkingSignature& e) const {
    self.place(e.content_index, ThinkingPart{});
    if (auto* part = part_at<ThinkingPart>(e.content_index)) {
      // Assigned rather than appended, so the last signature wins; its size is not counted by
      // take().
      part->signature = e.signature;
    } else {
      log_dropped("signature", e.content_index, self.message_.content.size());
    }
  }

  void operator()(const ev::ToolCallStart& e) const {
    // If the index already names a part, that part keeps its id and name. The map access below
    // also creates an empty entry, through which a call without deltas still gets finished.
    self.place(e.content_index, ToolCall{.id = e.id, .name = e.name});
    // Text collected earlier for this index is discarded even when the part
    // was not added.
    self.argument_texts_[e.content_index].clear();
    self.oversized_calls_.erase(e.content_index);
  }
  void operator()(const ev::ToolCallDelta& e) const {
    if (!self.take(e.delta.view().size())) return;
    // An oversized call keeps its entry, with empty text: finish_tool_call() returns early when
    // there is none, and the refusal would never be set.
    std::string& text = self.argument_texts_[e.content_index];
    if (self.oversized_calls_.contains(e.content_index)) return;
    if (text.size() + e.delta.view().size() > kMaxToolArgumentBytes) {
      self.oversized_calls_.insert(e.content_index);
      // Swapping with a temporary releases the buffer, which clear() would usually keep.
      std::string().swap(text);
      return;
    }
    text.append(e.delta.view());
  }
  void operator()(const ev::ToolCallEnd& e) const { self.finish_tool_call(e.content_index); }

  void operator()(const ev::ServerBlock& e) const {
    auto& content = self.message_.content;
    if (e.content_index < content.size()) {
      // Unlike place(), this overwrites the part. Arguments still being collected for a tool call
      // at this index then find no ToolCall and are dropped.
      content[e.content_index] = ServerBlockPart{e.block};
    } else {
      content.push_back(ServerBlockPart{e.block});
    }
  }

  void operator()(const ev::Done& e) const {
    self.message_.usage = e.usage;
    self.message_.stop_reason = e.reason;
    self.finished_ = true;
  }
  void operator()(const ev::Error& e) const {
    self.message_.stop_reason = stop_reason_of(e.reason);
    self.message_.error_message = e.error_message;
    self.finished_ = true;
  }
};

MessageAssembler::MessageAssembler(std::string_view provider, std::string_view model,
                                   const Clock& clock)
    : message_(new_assistant_message(provider, model, clock)) {}

void MessageAssembler::apply(const AssistantEvent& event) { std::visit(Visitor{*this}, event); }

void MessageAssembler::place(std::size_t index, AssistantPart part) {
  // An existing part is never replaced; a new one always goes at the end,
  // even for an index beyond it.
  if (index < message_.content.size()) return;
  message_.content.push_back(std::move(part));
}

bool MessageAssembler::take(std::size_t bytes) {
  if (cut_) return false;
  // taken_ never passes kMaxReplyBytes, so the subtraction cannot wrap, whereas taken_ + bytes
  // could. With a bound of 100 and 90 taken, 10 more bytes fit; 11 set cut_, and from then on even
  // a 1-byte delta is refused.
  if (bytes > kMaxReplyBytes - taken_) {
    cut_ = true;
    return false;
  }
  taken_ += bytes;
  return true;
}

void MessageAssembler::end_stalled(std::chrono::seconds limit) {
  if (finished_) return;
  message_.stop_reason = StopReason::Error;
  message_.error_message = SharedText(reply_stalled_text(limit));
  // Keeps finish() from replacing this error with the early-end text; a cut reply still gets its
  // own text there.
  finished_ = true;
}

void MessageAssembler::finish_tool_call(std::size_t index) {
  const auto entry = argument_texts_.find(index);
  if (entry == argument_texts_.end()) return;
  const std::string text = std::move(entry->second);
  // The entry goes before any later return, so the loop in finish() terminates and a repeated
  // ToolCallEnd does nothing.
  argument_texts_.erase(entry);
  const bool oversized = oversized_calls_.erase(index) > 0;
  ToolCall* call =
      index < message_.content.size() ? std::get_if<ToolCall>(&message_.content[index]) : nullptr;
  if (!call) {
    log_dropped("arguments", index, message_.content.size());
    return;
  }
  // A refused call keeps empty arguments: what it sent is neither run,
  // stored nor shown.
  if (oversized) {
    call->refusal = SharedText(kToolArgumentsTooLargeText);
  } else if (json_text_depth(text) > kMaxToolArgumentDepth) {
    // Depth is measured on the raw text, so text nested too deeply never reaches
    // parse_tool_arguments().
    call->refusal = SharedText(kToolArgumentsTooDeepText);
  } else {
    call->arguments = parse_tool_arguments(text);
  }
}

AssistantMessage MessageAssembler::finish(bool aborted) && {
  while (!argument_texts_.empty()) finish_tool_call(argument_texts_.begin()->first);
  // A cut outranks Done, Error and a stall: a Done arriving after the cut would otherwise pass off
  // a shortened reply as complete.
  if (cut_) {
    message_.stop_reason = StopReason::Error;
    message_.error_message = SharedText(kReplyTooLongText);
  } else if (!finished_) {
    message_.stop_reason = aborted ? StopReason::Aborted : StopReason::Error;
    message_.error_message = SharedText(aborted ? request_aborted_text : stream_ended_early_text);
  }
  // Checked last, so a failed or aborted reply keeps its reason even when it holds tool calls.
  if (message_.stop_reason == StopReason::Stop) {
    for (const AssistantPart& part : message_.content) {
      if (std::holds_alternative<ToolCall>(part)) {
        message_.stop_reason = StopReason::ToolUse;
        break;
      }
    }
  }
  // A member is not moved implicitly on return; without std::move the whole message would be
  // copied.
  return std::move(message_);
}

}  // namespace zelto::agent
