// What a harness reports about a run, its queue and its compactions, and
// the hub that hands each report to the handlers and subscribers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

// How a run or a compaction ended.
struct Outcome {
  enum class Kind : std::uint8_t {
    Completed,  // a compaction: the context was replaced
    Cancelled,  // a compaction: nothing to compact, or a hook vetoed it
    Aborted,
    Failed,  // with `error`
  };
  Kind kind = Kind::Completed;
  std::string error;  // empty unless Failed

  static Outcome completed() { return {Kind::Completed, {}}; }
  static Outcome cancelled() { return {Kind::Cancelled, {}}; }
  static Outcome aborted() { return {Kind::Aborted, {}}; }
  static Outcome failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

enum class CompactionReason : std::uint8_t {
  Manual,     // asked for
  Threshold,  // the context size made it due
};

// Which queue an item waits in.
enum class QueueKind : std::uint8_t {
  Steer = 0,     // taken between the steps of a run
  FollowUp = 1,  // taken when a run would end
  NextRun = 2,   // waits for the next run
};

struct QueuedItem {
  AgentMessage message;
  std::string id;  // "q-" and a counter from 1
  QueueKind kind = QueueKind::Steer;
  friend bool operator==(const QueuedItem&, const QueuedItem&) = default;
};

namespace harness_event {

struct RunStart {
  std::string session_id;
  friend bool operator==(const RunStart&, const RunStart&) = default;
};
struct RunEnd {
  std::string session_id;
  Outcome outcome;
  friend bool operator==(const RunEnd&, const RunEnd&) = default;
};
struct TurnStart {
  std::string session_id;
  friend bool operator==(const TurnStart&, const TurnStart&) = default;
};
struct TurnEnd {
  std::string session_id;
  AssistantMessage message;  // the turn's reply
  std::vector<ToolResultMessage> tool_results;
  friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
};
struct RetryScheduled {
  std::string session_id;
  std::string error;
  std::uint64_t attempt = 0;  // 1 for the first retry
  double delay = 0.0;         // seconds before the next attempt
  friend bool operator==(const RetryScheduled&, const RetryScheduled&) = default;
};
struct MessageStart {
  std::string session_id;
  AgentMessage message;
  friend bool operator==(const MessageStart&, const MessageStart&) = default;
};
struct MessageUpdate {
  std::string session_id;
  AgentMessage message;
  AssistantEvent event;
  friend bool operator==(const MessageUpdate&, const MessageUpdate&) = default;
};
struct MessageEnd {
  std::string session_id;
  AgentMessage message;
  friend bool operator==(const MessageEnd&, const MessageEnd&) = default;
};
struct ToolStart {
  std::string session_id;
  std::string tool_call_id;
  std::string tool_name;
  json::Value args;
  friend bool operator==(const ToolStart&, const ToolStart&) = default;
};
struct ToolUpdate {
  std::string session_id;
  std::string tool_call_id;
  std::string tool_name;
  ToolResult partial_result;
  friend bool operator==(const ToolUpdate&, const ToolUpdate&) = default;
};
struct ToolEnd {
  std::string session_id;
  std::string tool_call_id;
  std::string tool_name;
  ToolResult result;
  bool is_error = false;
  friend bool operator==(const ToolEnd&, const ToolEnd&) = default;
};
struct QueueUpdate {
  std::vector<QueuedItem> items;  // the whole queue, in queue order
  friend bool operator==(const QueueUpdate&, const QueueUpdate&) = default;
};
struct ConfigUpdate {
  std::string session_id;
  json::Value config;
  friend bool operator==(const ConfigUpdate&, const ConfigUpdate&) = default;
};
struct CompactionStart {
  std::string session_id;
  CompactionReason reason = CompactionReason::Threshold;
  friend bool operator==(const CompactionStart&, const CompactionStart&) = default;
};
struct CompactionEnd {
  std::string session_id;
  std::optional<std::uint64_t> tokens_before;  // present after a compaction
  Outcome outcome;
  CompactionReason reason = CompactionReason::Threshold;
  friend bool operator==(const CompactionEnd&, const CompactionEnd&) = default;
};
struct Usage {
  ::zelto::agent::Usage usage;
  friend bool operator==(const Usage&, const Usage&) = default;
};
struct HandlerError {
  std::string session_id;
  std::string error;
  friend bool operator==(const HandlerError&, const HandlerError&) = default;
};

}  // namespace harness_event

using HarnessEvent =
    std::variant<harness_event::RunStart, harness_event::RunEnd, harness_event::TurnStart, harness_event::TurnEnd,
                 harness_event::RetryScheduled, harness_event::MessageStart, harness_event::MessageUpdate,
                 harness_event::MessageEnd, harness_event::ToolStart, harness_event::ToolUpdate,
                 harness_event::ToolEnd, harness_event::QueueUpdate, harness_event::ConfigUpdate,
                 harness_event::CompactionStart, harness_event::CompactionEnd, harness_event::Usage,
                 harness_event::HandlerError>;

// Every subscriber receives the one emitted event, which nobody can change.
using SharedHarnessEvent = std::shared_ptr<const HarnessEvent>;
using HarnessEventReceiver = Receiver<SharedHarnessEvent>;

// Sees every event before any subscriber does; the emitter waits for it.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual Task<void> on_event(const HarnessEvent& event) = 0;
};

// How many unread events a subscriber's channel holds before emitters wait.
inline constexpr std::size_t kSubscriberCapacity = 256;

// Shared by the harness, its handles and the tasks that emit for it. Its
// locks are held only to copy or edit a list, never while a handler runs or
// a send waits, so emissions from several tasks interleave freely; each
// subscriber sees one emitter's events in order.
class EventHub {
 public:
  // Events emitted from now on; dropping the receiver unsubscribes at the
  // next emission.
  HarnessEventReceiver subscribe();
  // Called from the next emission on; a handler added twice is called twice.
  void add_handler(std::shared_ptr<EventHandler> handler);

  // Awaits each handler in turn, then each subscriber's channel in turn
  // (waiting while one is full), then drops the subscribers that are gone.
  // Never fails.
  Task<void> emit(HarnessEvent event);

  // Subscribers still listed: a dropped one stays until the next emission.
  std::size_t subscriber_count() const { return subscribers_.copy().size(); }

 private:
  Guarded<std::vector<std::shared_ptr<EventHandler>>> handlers_;
  Guarded<std::vector<Sender<SharedHarnessEvent>>> subscribers_;
};

}  // namespace zelto::agent
