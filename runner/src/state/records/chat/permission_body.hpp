// A card that asks the user to allow something a bot wants to do (a plugin's
// tool, an install, a shell command) or to sign a plugin in (`tool`
// "connect"), and afterwards shows how the request ended: the "permission"
// variant of a message body.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::chat {

struct PermissionBody {
  std::string plugin_id;    // "computer" on the shell tools' cards
  std::string plugin_name;  // on shell cards the Device's name
  std::string tool;         // "connect" marks a sign-in card
  std::string summary;      // the card's one line
  json::Value arguments;    // the asking call's arguments; null on sign-in cards
  std::string decision;     // card_decision below; any text is kept
  std::optional<std::string> reason;   // why the user is asked
  std::optional<std::string> rule;     // the allow rule an "always" answer adds
  std::optional<std::string> command;  // a command line shown on the card
  std::optional<std::string> link;     // where to act (a device-code sign-in's address)
  std::optional<std::string> code;     // what to type at `link`

  friend bool operator==(const PermissionBody&, const PermissionBody&) = default;
};

// The plugin id of the shell tools' cards and the tool of sign-in cards.
inline constexpr std::string_view computer_plugin_id = "computer";
inline constexpr std::string_view sign_in_tool = "connect";

// The state words of a card. "pending" waits for the user; the others are
// final on a tool permission card. "connected" and "failed" are for sign-in
// cards only.
namespace card_decision {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view allowed = "allowed";
inline constexpr std::string_view always = "always";
inline constexpr std::string_view denied = "denied";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view dismissed = "dismissed";
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view failed = "failed";
inline constexpr std::array<std::string_view, 8> all = {pending, allowed, always,    denied,
                                                        expired, dismissed, connected, failed};
}  // namespace card_decision

}  // namespace zelto::chat

namespace zelto::json {
// `arguments` is written always, null included; `decision` is position 5,
// so the array form needs six elements at least.
template <>
inline constexpr auto fields<chat::PermissionBody> = record("Permission",
    field("plugin_id", &chat::PermissionBody::plugin_id),
    field("plugin_name", &chat::PermissionBody::plugin_name),
    field("tool", &chat::PermissionBody::tool),
    field("summary", &chat::PermissionBody::summary),
    field("arguments", &chat::PermissionBody::arguments, defaulted),
    field("decision", &chat::PermissionBody::decision),
    field("reason", &chat::PermissionBody::reason),
    field("rule", &chat::PermissionBody::rule),
    field("command", &chat::PermissionBody::command),
    field("link", &chat::PermissionBody::link),
    field("code", &chat::PermissionBody::code));
}  // namespace zelto::json
