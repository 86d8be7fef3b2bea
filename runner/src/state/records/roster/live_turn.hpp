// A turn running on a Runner as the identity's other Devices see it: which
// job, chat, bot and routine it is, and what the job is doing. Published in
// machine blobs and kept per Device in the store's device_turns rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

// The turn's model has begun a thinking part of its reply.
struct ThinkingActivity {
  friend bool operator==(const ThinkingActivity&, const ThinkingActivity&) = default;
};

// A model request failed and is sent again after `delay_ms`; the values are
// the agent loop's retry report, unchanged.
struct RetryActivity {
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  std::uint64_t delay_ms = 0;
  std::string error;

  friend bool operator==(const RetryActivity&, const RetryActivity&) = default;
};

// Tagged by `kind`: "thinking", "retry".
using JobActivity = std::variant<ThinkingActivity, RetryActivity>;

struct LiveTurn {
  std::string job_id;
  std::string chat_id;
  std::string bot_id;
  // The routine whose run this is; absent for turns that answer messages.
  std::optional<std::string> routine_id;
  // Absent until the Runner running the turn reports an activity.
  std::optional<JobActivity> activity;

  friend bool operator==(const LiveTurn&, const LiveTurn&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::RetryActivity> = record("Retry",
    field("attempt", &roster::RetryActivity::attempt),
    field("max_attempts", &roster::RetryActivity::max_attempts),
    field("delay_ms", &roster::RetryActivity::delay_ms),
    field("error", &roster::RetryActivity::error));
// A thinking activity ignores any other member.
template <>
inline constexpr auto fields<roster::JobActivity> = tagged<roster::JobActivity>("JobActivity", "kind",
    alternative("thinking", "Thinking"),
    alternative("retry", "Retry"));
// The array form needs positions 0 to 2.
template <>
inline constexpr auto fields<roster::LiveTurn> = record("LiveTurn",
    field("job_id", &roster::LiveTurn::job_id),
    field("chat_id", &roster::LiveTurn::chat_id),
    field("bot_id", &roster::LiveTurn::bot_id),
    field("routine_id", &roster::LiveTurn::routine_id, omit_when_absent),
    field("activity", &roster::LiveTurn::activity, omit_when_absent));
}  // namespace zelto::json

namespace zelto::roster {

// `kind` first: {"kind":"thinking"}, {"kind":"retry","attempt":…,
// "max_attempts":…,"delay_ms":…,"error":…}.
void write_job_activity_json(std::string& out, const JobActivity& activity);
std::string job_activity_json(const JobActivity& activity);
// The tag anywhere in an object, or first in an array; null is no activity.
Result<std::optional<JobActivity>> read_job_activity_json(std::string_view text);

// Compact text, members in declaration order.
void write_live_turn_json(std::string& out, const LiveTurn& turn);
std::string live_turn_json(const LiveTurn& turn);
Result<LiveTurn> read_live_turn_json(std::string_view text);

// A list of turns as a JSON array in the order given ("[]" when empty): a
// device_turns row, and a part of the machine blob's fingerprint.
void write_live_turns_json(std::string& out, std::span<const LiveTurn> turns);
std::string live_turns_json(std::span<const LiveTurn> turns);
// The first element that fails fails the list.
Result<std::vector<LiveTurn>> read_live_turns_json(std::string_view text);

}  // namespace zelto::roster
