// The data objects of the local API's events about messages, chats, jobs,
// plugin sign-ins, pairing and the identity: the value of an event's `data`
// member. Each is a record; the event writer puts one into its open output
// with json::write_json(writer, data). Every member is always written.
#pragma once

#include <cstdint>
#include <string>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/chat_usage.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::chat {

// message.added, message.updated: the message as given (the Runner passes
// its client view).
struct MessageEventData {
  std::string chat_id;
  Message message;
};

// message.removed
struct MessageRemovedData {
  std::string chat_id;
  std::string message_id;
};

// chat.removed
struct ChatRemovedData {
  std::string chat_id;
};

// job.thinking
struct JobThinkingData {
  std::string chat_id;
  std::string bot_id;
};

// job.retry: the turn's retry activity.
struct JobRetryData {
  std::string chat_id;
  std::string bot_id;
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  std::uint64_t delay_ms = 0;  // until the next try
  std::string error;
};

// chat.usage: the chat's usage after a recorded turn.
struct ChatUsageData {
  std::string chat_id;
  ChatUsage usage;
};

// plugin.auth
struct PluginAuthData {
  std::string plugin_id;
  std::string sign_in;
  std::string url;
};

// plugin.auth.done: `sign_in` names the pending sign-in on the plugin's
// Runner.
struct PluginAuthDoneData {
  std::string plugin_id;
  std::string sign_in;
};

// pair.posted: the `n` of the pairing string this Device joins with.
struct PairPostedData {
  std::string nonce;
};

// pair.completed: `device` is the joining Device's summary as a value
// (`id`, `model`, `name`, `os`), written in its key order, which is that
// order.
struct PairCompletedData {
  std::string nonce;
  json::Value device;
};

// identity.changed
struct IdentityChangedData {
  bool has_identity = false;
};

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::MessageEventData> = record("MessageEventData",
    field("chat_id", &chat::MessageEventData::chat_id),
    field("message", &chat::MessageEventData::message));
template <>
inline constexpr auto fields<chat::MessageRemovedData> = record("MessageRemovedData",
    field("chat_id", &chat::MessageRemovedData::chat_id),
    field("message_id", &chat::MessageRemovedData::message_id));
template <>
inline constexpr auto fields<chat::ChatRemovedData> =
    record("ChatRemovedData", field("chat_id", &chat::ChatRemovedData::chat_id));
template <>
inline constexpr auto fields<chat::JobThinkingData> = record("JobThinkingData",
    field("chat_id", &chat::JobThinkingData::chat_id),
    field("bot_id", &chat::JobThinkingData::bot_id));
template <>
inline constexpr auto fields<chat::JobRetryData> = record("JobRetryData",
    field("chat_id", &chat::JobRetryData::chat_id),
    field("bot_id", &chat::JobRetryData::bot_id),
    field("attempt", &chat::JobRetryData::attempt),
    field("max_attempts", &chat::JobRetryData::max_attempts),
    field("delay_ms", &chat::JobRetryData::delay_ms),
    field("error", &chat::JobRetryData::error));
template <>
inline constexpr auto fields<chat::ChatUsageData> = record("ChatUsageData",
    field("chat_id", &chat::ChatUsageData::chat_id),
    field("usage", &chat::ChatUsageData::usage));
template <>
inline constexpr auto fields<chat::PluginAuthData> = record("PluginAuthData",
    field("plugin_id", &chat::PluginAuthData::plugin_id),
    field("sign_in", &chat::PluginAuthData::sign_in),
    field("url", &chat::PluginAuthData::url));
template <>
inline constexpr auto fields<chat::PluginAuthDoneData> = record("PluginAuthDoneData",
    field("plugin_id", &chat::PluginAuthDoneData::plugin_id),
    field("sign_in", &chat::PluginAuthDoneData::sign_in));
template <>
inline constexpr auto fields<chat::PairPostedData> =
    record("PairPostedData", field("nonce", &chat::PairPostedData::nonce));
template <>
inline constexpr auto fields<chat::PairCompletedData> = record("PairCompletedData",
    field("nonce", &chat::PairCompletedData::nonce),
    field("device", &chat::PairCompletedData::device));
template <>
inline constexpr auto fields<chat::IdentityChangedData> =
    record("IdentityChangedData", field("has_identity", &chat::IdentityChangedData::has_identity));
}  // namespace zelto::json
