// The message transform: rewrites a conversation for the provider and model
// that will receive it, just before a request body is built.
//
// It adapts replies from other providers or models (foreign reasoning becomes
// text, server blocks are dropped, tool-call ids may be normalised), drops
// failed and cancelled replies, answers every tool call that got no result,
// drops tool results that answer no pending call, and replaces images that
// the model cannot take or that exceed a request's image limits. The input
// list is never changed; image data and texts are shared, never copied.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// What the transform needs to know about the receiver.
struct TransformTarget {
  std::string provider_id;
  std::string model_id;
  // Applied to the ids of tool calls that another provider or model made;
  // empty for none. A function of the id alone: the same id always gives
  // the same result.
  std::function<std::string(std::string_view)> normalize_tool_call_id;
  bool supports_images = true;
};

struct TransformEntry {
  // The position in the input of the message this entry came from; a
  // synthetic tool result takes that of the entry before it (0 when first).
  std::size_t source = 0;
  AgentMessage message;
  friend bool operator==(const TransformEntry&, const TransformEntry&) = default;
};

inline constexpr std::string_view kImageOmittedNote = "(image omitted: model does not support images)";
inline constexpr std::string_view kToolImageOmittedNote =
    "(tool image omitted: model does not support images)";
inline constexpr std::string_view kOlderImageOmittedNote =
    "(older image omitted: a request carries only the latest images)";
inline constexpr std::string_view kNoResultProvided = "No result provided";

// A request carries at most this many bytes of image data (base64 text),
// unless its newest image alone is larger…
inline constexpr std::size_t kMaxRequestImageBytes = 16 * 1024 * 1024;
// …and, by count, between 11 and 20 images once it holds more than 20.
inline constexpr std::size_t kMaxRequestImages = 20;

// Synthetic results are stamped with the wall time of `clock`; code on an
// executor passes clock_of() of it.
std::vector<TransformEntry> transform_messages_with_sources(std::span<const AgentMessage> messages,
                                                            const TransformTarget& target,
                                                            const Clock& clock = system_clock());

// The same messages without their positions.
std::vector<AgentMessage> transform_messages_for_request(std::span<const AgentMessage> messages,
                                                         const TransformTarget& target,
                                                         const Clock& clock = system_clock());

// Each run of images becomes one Text part holding `note`; an image right
// after a text equal to `note` adds nothing.
std::vector<ContentPart> replace_images_with_note(std::span<const ContentPart> parts, std::string_view note);

}  // namespace zelto::agent
