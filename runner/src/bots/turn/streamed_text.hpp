// How much of a bot's streaming text may be shown yet, and the silent
// answer PASS. Replies arrive as a growing text; every check here keeps a
// cursor so that a reply of n bytes costs O(n) however often it grows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::turn {

// Without a finished paragraph, a sentence end is shown only this long
// after the last publish.
inline constexpr Clock::Duration sentence_publish_interval = std::chrono::milliseconds(1500);

// The length of `text` that may be shown now: the start of the last "\n\n"
// that begins past `published_len`; else, once `since` reaches 1.5 s, the end
// of the last sentence end (. ! ? U+3002 U+FF01 U+FF1F before a White_Space
// character) past `published_len`; else none. None when `published_len` is
// not a character boundary of `text`.
std::optional<std::size_t> publish_boundary(std::string_view text, std::size_t published_len,
                                            Clock::Duration since);

// publish_boundary over a text that only grows, remembering what it has
// already searched. The answer equals publish_boundary's for every call.
class PublishScan {
 public:
  std::optional<std::size_t> boundary(std::string_view text, std::size_t published_len, Clock::Duration since);

 private:
  void restart(std::size_t published_len);

  std::optional<std::size_t> base_;  // the published length the cursors belong to
  std::size_t seen_size_ = 0;
  std::size_t paragraph_from_ = 0;   // the next byte that may start "\n\n"
  std::optional<std::size_t> paragraph_;
  std::size_t sentence_from_ = 0;  // the next character to test
  std::optional<std::size_t> sentence_end_;
};

// Whether the text's letters and digits, ASCII case ignored, are exactly
// "pass": the answer with which a bot stays silent.
bool is_pass_text(std::string_view text);

// Whether the reply's whole text, trimmed, is at most 4 bytes long and a
// prefix of "PASS" byte for byte (the empty text is one).
bool whole_reply_may_be_pass(const agent::AssistantMessage& reply);

// Whether a growing text part's letters and digits are still, ASCII case
// ignored, a prefix of "pass". Looks only at the part's first letters, so a
// long part costs nothing once it has five.
class PassPrefixGuard {
 public:
  // Forgets the part: the next text is a new one.
  void reset() { *this = PassPrefixGuard(); }
  bool holds(std::string_view text);

 private:
  std::size_t scanned_ = 0;
  std::size_t count_ = 0;
  std::string letters_;  // ASCII-lowered, the first five at most
};

}  // namespace zelto::turn
