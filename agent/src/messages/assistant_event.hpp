// The streamed events of one assistant reply, as a provider sends them.
//
// `content_index` is the position, counted from 0, of the part the event
// addresses in the content of the AssistantMessage being built.
#pragma once

#include <cstddef>
#include <variant>

#include "agent/src/messages/shared_json.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/messages/stop_reason.hpp"
#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

// How a reply ended when it did not complete: its StopReason Error or Aborted.
enum class StreamErrorReason : std::uint8_t { Error, Aborted };

constexpr StopReason stop_reason_of(StreamErrorReason reason) {
  return reason == StreamErrorReason::Aborted ? StopReason::Aborted : StopReason::Error;
}

namespace assistant_event {

// The reply begins.
struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct TextStart {
  std::size_t content_index = 0;
  friend bool operator==(const TextStart&, const TextStart&) = default;
};
struct TextDelta {
  std::size_t content_index = 0;
  SharedText delta;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct TextEnd {
  std::size_t content_index = 0;
  friend bool operator==(const TextEnd&, const TextEnd&) = default;
};
struct ThinkingStart {
  std::size_t content_index = 0;
  friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default;
};
struct ThinkingDelta {
  std::size_t content_index = 0;
  SharedText delta;
  friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
};
struct ThinkingEnd {
  std::size_t content_index = 0;
  friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default;
};
// The provider hands the signature of a reasoning block.
struct ThinkingSignature {
  std::size_t content_index = 0;
  SharedText signature;
  friend bool operator==(const ThinkingSignature&, const ThinkingSignature&) = default;
};
struct ToolCallStart {
  std::size_t content_index = 0;
  SharedText id;
  SharedText name;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
// A piece of the arguments' JSON text.
struct ToolCallDelta {
  std::size_t content_index = 0;
  SharedText delta;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
struct ToolCallEnd {
  std::size_t content_index = 0;
  friend bool operator==(const ToolCallEnd&, const ToolCallEnd&) = default;
};
// A tool that runs at the provider starts; `detail` is a one-line text of
// its input (the query of a web search, the URL of a fetch).
struct ServerToolStart {
  SharedText id;
  SharedText name;
  SharedText detail;
  friend bool operator==(const ServerToolStart&, const ServerToolStart&) = default;
};
// That tool's result arrives: `id`, `name` and `detail` are those of the
// matching start, `summary` a one-line description of the outcome.
struct ServerToolEnd {
  SharedText id;
  SharedText name;
  SharedText detail;
  SharedText summary;
  friend bool operator==(const ServerToolEnd&, const ServerToolEnd&) = default;
};
// A provider-side block goes into the message.
struct ServerBlock {
  std::size_t content_index = 0;
  SharedJson block;
  friend bool operator==(const ServerBlock&, const ServerBlock&) = default;
};
// Sent once, when the reply completed.
struct Done {
  StopReason reason = StopReason::Stop;
  Usage usage;
  friend bool operator==(const Done&, const Done&) = default;
};
// Sent once, when the reply failed or was cancelled.
struct Error {
  StreamErrorReason reason = StreamErrorReason::Error;
  SharedText error_message;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace assistant_event

using AssistantEvent =
    std::variant<assistant_event::Start, assistant_event::TextStart, assistant_event::TextDelta,
                 assistant_event::TextEnd, assistant_event::ThinkingStart,
                 assistant_event::ThinkingDelta, assistant_event::ThinkingEnd,
                 assistant_event::ThinkingSignature, assistant_event::ToolCallStart,
                 assistant_event::ToolCallDelta, assistant_event::ToolCallEnd,
                 assistant_event::ServerToolStart, assistant_event::ServerToolEnd,
                 assistant_event::ServerBlock, assistant_event::Done, assistant_event::Error>;

}  // namespace zelto::agent
