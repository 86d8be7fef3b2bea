// What a push notice says: the words of a reply or card, and the one line a
// card that waits for the user is waiting on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/chat/message.hpp"

namespace zelto::push {

inline constexpr std::size_t notice_body_chars = 280;
inline constexpr std::size_t attention_command_chars = 180;

// The words of `text` joined by one space (any run of Unicode white space
// separates them); more than `count` characters keep their first `count`
// followed by "…". Characters are Unicode scalar values.
std::string cut_notice_body(std::string_view text, std::size_t count);

// The characters of `text`, as cut_notice_body counts them.
std::size_t count_chars(std::string_view text);

// What the message waits on: a pending permission card's summary, or "$ "
// and the first line of a command that asks before it runs (trimmed, at
// most 180 characters); nothing for anything else.
std::optional<std::string> attention_text(const chat::Message& message);

}  // namespace zelto::push
