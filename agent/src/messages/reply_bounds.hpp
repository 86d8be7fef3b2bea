// What one model reply may hold. A model decides the size and shape of its
// replies, so each is held to bounds that every real reply fits and that
// keep a stored reply readable and every event that carries it within the
// local API's frame limit (16 MiB, even when every byte of the reply
// needs a six-byte JSON escape).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::agent {

// Text, reasoning and tool-call arguments of one reply together. Past it the
// stream is ended and the reply fails with kReplyTooLongText, keeping what
// came before the bound.
inline constexpr std::size_t kMaxReplyBytes = 2u << 20;
// The argument text of one tool call; a larger call is not run and the
// model is told why in its result.
inline constexpr std::size_t kMaxToolArgumentBytes = 1u << 20;
// Arrays and objects in one call's arguments. Stored messages and the events
// that carry them wrap the arguments in a few more levels, and every JSON
// reader refuses nesting past 128, so the arguments stay well below it.
inline constexpr int kMaxToolArgumentDepth = 64;
// A stream that sends no event for this long is ended and the reply fails
// with reply_stalled_text of it (kReplyStalledText).
inline constexpr std::chrono::seconds kReplyStallLimit{300};

inline constexpr std::string_view kReplyTooLongText =
    "The reply was cut off: its text and tool arguments passed 2 MiB.";
inline constexpr std::string_view kReplyStalledText =
    "The provider sent nothing for 5 minutes, so the reply was ended.";
// The failure of a reply ended after `limit` without an event, in whole
// minutes when it is some ("for 5 minutes"), else in seconds.
std::string reply_stalled_text(std::chrono::seconds limit);
inline constexpr std::string_view kToolArgumentsTooLargeText =
    "This tool call was not run: its arguments are larger than 1 MiB. "
    "Split the work into smaller calls.";
inline constexpr std::string_view kToolArgumentsTooDeepText =
    "This tool call was not run: its arguments nest deeper than 64 arrays or objects.";

}  // namespace zelto::agent
