// What a chat message holds: one of five bodies, tagged by `kind`
// ("text", "tool", "handoff", "notice", "permission", positions 0 to 4).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/handoff_body.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::chat {

using Body = std::variant<TextBody, ToolBody, HandoffBody, NoticeBody, PermissionBody>;

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::Body> = tagged<chat::Body>("Body", "kind",
    alternative("text", "Text"),
    alternative("tool", "Tool"),
    alternative("handoff", "Handoff"),
    alternative("notice", "Notice"),
    alternative("permission", "Permission"));
}  // namespace zelto::json

namespace zelto::chat {

// The tag: "text", "tool", "handoff", "notice" or "permission".
std::string_view body_kind(const Body& body);

// `kind` first, then the variant's members in declaration order.
void write_body_json(std::string& out, const Body& body);
// The same members in a value tree, which orders them by name.
json::Value write_body_value(const Body& body);

// An object with `kind` anywhere, or an array with the tag first; the
// variant's members are read as buffered content.
Result<Body> read_body_json(std::string_view text);
Result<Body> read_body_value(const json::Value& value);
// Buffered content also takes the tag as a position (0 is text).
Result<Body> read_body_content(const json::Value& content);
Result<Body> read_body_content(const json::Node& content);

}  // namespace zelto::chat
