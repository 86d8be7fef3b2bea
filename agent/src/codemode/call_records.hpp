// The calls a script run made: one record per tool call and host-function
// call, updated as each runs and finishes, sent as the running call's
// progress details and summarised when a script ends badly.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/shared_json.hpp"

namespace zelto::codemode {

enum class CallStatus : std::uint8_t { running = 0, ok = 1, error = 2, blocked = 3, cancelled = 4 };

std::string_view call_status_text(CallStatus status);  // "running", "ok", …
std::string_view call_status_word(CallStatus status);  // "not allowed" for blocked

struct CallRecord {
  std::string id;
  std::string name;
  std::string args;  // compact JSON, cut to 200 characters
  std::optional<std::string> description;
  CallStatus status = CallStatus::running;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;  // cut to 500 characters
  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

json::Value call_record_json(const CallRecord& record);

inline constexpr std::size_t kMaxCallRecords = 256;
inline constexpr std::size_t kCallErrorChars = 500;
inline constexpr std::string_view kCallNotStartedMessage = "The script ended before this call started";

// The records of one run, at most 256; later calls are only counted. Safe
// to use from any thread; no lock is held outside its own operations.
class CallList {
 public:
  // The index of the new record, or none when the list is full.
  std::optional<std::size_t> record_call(std::string id, std::string name, const json::Value& arguments);
  void set_name(std::size_t index, std::string name);
  // Finishes a record that is still running: the status only moves forward.
  void finish(std::size_t index, CallStatus status, std::optional<std::uint64_t> duration_ms,
              std::optional<std::string_view> error);
  // Every record still running becomes cancelled.
  void cancel_running();
  std::vector<CallRecord> records() const;
  std::uint64_t not_listed() const;
  // `{"calls":[…]}`, with `"calls_not_listed":N` when N > 0. Kept up to date
  // as the records change, one record at a time, so that the progress
  // update every call sends costs the same with a full list as with an
  // empty one; a copy is shared, not made.
  agent::SharedJson calls_json() const;

 private:
  // The JSON forms of the records, in step with records_.
  json::Array& json_calls();
  void set_json_record(std::size_t index);

  mutable std::mutex mutex_;
  std::vector<CallRecord> records_;
  agent::SharedJson json_ = json::Object{{"calls", json::Array{}}};
  mutable std::mutex counter_mutex_;  // taken after mutex_, never before
  std::uint64_t not_listed_ = 0;
};

// Marks the call's record cancelled and gives the message of a call that
// never started.
std::string cancel_unstarted_call(CallList& calls, std::optional<std::size_t> index);

// "No tool calls were made." or "Tool calls made before the script ended
// (they are not undone): read (ok), bash (not allowed)".
std::string describe_script_tool_calls(const std::vector<CallRecord>& records);

// The text when it has at most n characters, else its first n - 3 and "...".
std::string cut_chars(std::string_view text, std::size_t n);

// A JSON string's content; any other text unchanged.
std::string json_text_or_raw(std::string_view text);

}  // namespace zelto::codemode
