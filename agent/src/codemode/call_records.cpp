/*
 * Keeps the calls of a script run in two forms, a vector and its JSON, and words them for
 * messages. A call enters as running through record_call, may be renamed once its tool is found,
 * and is closed by finish or cancel_running; the index from record_call ties these steps together.
 * Records are never removed or reordered, so an index stays good for the life of the list. mutex_
 * guards both forms, while the count of unlisted calls has a mutex of its own.
 */
#include "agent/src/codemode/call_records.hpp"

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {

std::string_view call_status_text(CallStatus status) {
  switch (status) {
    case CallStatus::running: return "running";
    case CallStatus::ok: return "ok";
    case CallStatus::error: return "error";
    case CallStatus::blocked: return "blocked";
    case CallStatus::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enum, since each named status returns above.
  return "running";
}

std::string_view call_status_word(CallStatus status) {
  return status == CallStatus::blocked ? "not allowed" : call_status_text(status);
}

json::Value call_record_json(const CallRecord& record) {
  json::Object object{{"args", record.args}, {"id", record.id}, {"name", record.name},
                      {"status", call_status_text(record.status)}};
  // An absent optional leaves its key out altogether; it is not written as null.
  if (record.description) object.set("description", *record.description);
  if (record.duration_ms) object.set("duration_ms", *record.duration_ms);
  if (record.error) object.set("error", *record.error);
  return object;
}

std::optional<std::size_t> CallList::record_call(std::string id, std::string name, const json::Value& arguments) {
  std::lock_guard lock(mutex_);
  // With 256 records held, the next call sets calls_not_listed to 1 and gets no index, so its
  // later steps have no record to update.
  if (records_.size() >= kMaxCallRecords) {
    std::uint64_t unlisted = 0;
    {
      // not_listed() takes just this inner mutex, so reading the count does not wait for work on
      // the records.
      std::lock_guard counter(counter_mutex_);
      unlisted = ++not_listed_;
    }
    json_.mutate().as_object().set("calls_not_listed", unlisted);
    return std::nullopt;
  }
  // The cut can fall inside a value, so args is text to show and may no longer parse as JSON.
  CallRecord record{.id = std::move(id), .name = std::move(name), .args = cut_chars(json::write_compact(arguments), 200)};
  if (const json::Value* description = arguments.is_object() ? arguments.find("description") : nullptr;
      description != nullptr && description->is_string()) {
    std::string_view trimmed = text::trim_unicode(description->as_string());
    if (!trimmed.empty()) record.description = cut_chars(trimmed, 200);
  }
  // Both pushes happen under one lock, which keeps position i of the vector and of the JSON array
  // the same call; set_json_record relies on that.
  records_.push_back(std::move(record));
  json_calls().push_back(call_record_json(records_.back()));
  return records_.size() - 1;
}

void CallList::set_name(std::size_t index, std::string name) {
  std::lock_guard lock(mutex_);
  // An unchanged name returns before the JSON is touched, which spares a copy when an earlier
  // update still holds it.
  if (index >= records_.size() || records_[index].name == name) return;
  records_[index].name = std::move(name);
  set_json_record(index);
}

void CallList::finish(std::size_t index, CallStatus status, std::optional<std::uint64_t> duration_ms,
                      std::optional<std::string_view> error) {
  std::lock_guard lock(mutex_);
  // The first closing status wins: a call that ends ok after cancel_running stays cancelled. An
  // index out of range is ignored.
  if (index >= records_.size() || records_[index].status != CallStatus::running) return;
  CallRecord& record = records_[index];
  record.status = status;
  if (duration_ms) record.duration_ms = duration_ms;
  if (error) record.error = cut_chars(*error, kCallErrorChars);
  set_json_record(index);
}

void CallList::cancel_running() {
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < records_.size(); ++index) {
    if (records_[index].status != CallStatus::running) continue;
    records_[index].status = CallStatus::cancelled;
    set_json_record(index);
  }
}

std::vector<CallRecord> CallList::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::uint64_t CallList::not_listed() const {
  std::lock_guard counter(counter_mutex_);
  return not_listed_;
}

agent::SharedJson CallList::calls_json() const {
  std::lock_guard lock(mutex_);
  return json_;
}

// Changes the JSON in place while no update still holds it; an update a
// sink kept sees no change, since it is copied first.
json::Array& CallList::json_calls() { return json_.mutate().as_object().find("calls")->as_array(); }

// The caller must hold mutex_ and have checked the index, as neither is done here.
void CallList::set_json_record(std::size_t index) { json_calls()[index] = call_record_json(records_[index]); }

std::string cancel_unstarted_call(CallList& calls, std::optional<std::size_t> index) {
  if (index) calls.finish(*index, CallStatus::cancelled, std::nullopt, std::nullopt);
  return std::string(kCallNotStartedMessage);
}

std::string describe_script_tool_calls(const std::vector<CallRecord>& records) {
  if (records.empty()) return "No tool calls were made.";
  std::string list;
  for (const CallRecord& record : records) {
    if (!list.empty()) list += ", ";
    list += record.name + " (" + std::string(call_status_word(record.status)) + ")";
  }
  return "Tool calls made before the script ended (they are not undone): " + list;
}

// Counts characters, not bytes. With n = 200, a text of 200 comes back whole and one of 201 as its
// first 197 and "..."; the test for n >= 3 keeps the unsigned subtraction from wrapping.
std::string cut_chars(std::string_view text, std::size_t n) {
  if (text::utf8_prefix_length(text, n) == text.size()) return std::string(text);
  std::size_t keep = n >= 3 ? n - 3 : 0;
  return text::truncate_chars(text, keep) + "...";
}

// The text "abc" in its quotes gives abc, while 42 parses but is no string and so comes back as
// written.
std::string json_text_or_raw(std::string_view text) {
  auto parsed = json::parse(text);
  if (parsed.ok() && parsed->is_string()) return parsed->as_string();
  return std::string(text);
}

}  // namespace zelto::codemode
