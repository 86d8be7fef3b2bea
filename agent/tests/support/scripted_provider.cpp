/*
 * Answers stream() calls from a list of event lists, chosen by how many calls came before.
 * stream() records the call and picks events and gate under the lock, then the shared stream steps
 * start the request task, where run_reply notes the payload, waits at the gate and sends the
 * events. Calls, payloads and the current gate live in State, which the tasks co-own, so a reply
 * can outlast the provider.
 */
#include "agent/tests/support/scripted_provider.hpp"

#include "base/src/base/async/race.hpp"
#include "agent/src/request/provider_stream.hpp"
#include "agent/src/retry/provider_error.hpp"

namespace zelto::testing {

using agent::AssistantEvent;

struct ScriptedProvider::State {
  mutable std::mutex mutex;
  std::vector<std::vector<AssistantEvent>> replies;
  std::vector<Call> calls;
  std::vector<Payload> payloads;
  // Cancelled means open: a token is the one-shot signal every waiter sees.
  CancellationToken gate;
};

ScriptedProvider::ScriptedProvider(std::vector<std::vector<AssistantEvent>> replies, Settings settings)
    : settings_(std::move(settings)), state_(std::make_shared<State>()) {
  state_->replies = std::move(replies);
  // An already cancelled gate lets replies through without waiting.
  if (!settings_.held) state_->gate.cancel();
}

json::Value ScriptedProvider::body_of(const agent::StreamRequest& request) {
  json::Object body;
  body.set("messages", json::Value(request.messages.size()));
  return body;
}

// Not a coroutine: it records the call at once and hands the stream steps
// copies of everything, so nothing refers to the provider afterwards.
Task<agent::AssistantEventStream> ScriptedProvider::stream(agent::StreamRequest request,
                                                           CancellationToken token) const {
  std::vector<AssistantEvent> events;
  CancellationToken gate;
  {
    std::lock_guard lock(state_->mutex);
    // Read before the push, so the first call gets index 0. With two scripted replies, a third
    // call finds index 2 and gets the error.
    const std::size_t index = state_->calls.size();
    // Copied here because the request and token are moved into the stream steps below.
    state_->calls.push_back({request, token});
    if (index < state_->replies.size()) {
      events = state_->replies[index];
    } else {
      events.push_back(agent::assistant_event::Error{agent::StreamErrorReason::Error, "No scripted reply"});
    }
    // Each reply keeps the gate current at its call, so a later hold() doesn't stop it.
    gate = state_->gate;
  }
  agent::RequestTask task = [state = state_, events = std::move(events), gate](agent::ProviderRequest provider_request) {
    return run_reply(state, events, gate, std::move(provider_request));
  };
  return agent::start_provider_stream(std::move(request), std::move(token), settings_.api_key, &body_of,
                                      "scripted://reply", std::move(task));
}

// The parameters are taken by value so the coroutine frame owns them across its suspensions.
Task<void> ScriptedProvider::run_reply(std::shared_ptr<State> state, std::vector<AssistantEvent> events,
                                       CancellationToken gate, agent::ProviderRequest request) {
  {
    std::lock_guard lock(state->mutex);
    state->payloads.push_back({request.body, request.api_key});
  }
  const AssistantEvent aborted =
      agent::assistant_event::Error{agent::StreamErrorReason::Aborted, agent::kRequestAbortedText};
  // Wakes on release or on cancellation, whichever comes first; the token check that follows tells
  // them apart and lets cancellation win if both happened.
  if (!gate.is_cancelled()) co_await race(gate.cancelled(), request.token.cancelled());
  if (request.token.is_cancelled()) {
    co_await request.events.send(aborted);
    co_return;
  }
  for (auto& event : events) {
    // Checked again before each event, since a test may cancel while the previous send was
    // suspended.
    if (request.token.is_cancelled()) {
      co_await request.events.send(aborted);
      co_return;
    }
    if (!(co_await request.events.send(std::move(event))).ok()) co_return;
  }
}

void ScriptedProvider::hold() {
  std::lock_guard lock(state_->mutex);
  // A gate that is still held is kept: replacing it would strand the replies waiting on it, as
  // release() opens just the current one.
  if (state_->gate.is_cancelled()) state_->gate = CancellationToken();
}

void ScriptedProvider::release() {
  std::lock_guard lock(state_->mutex);
  // Cancelling is one-way, so holding again after this takes the new token that hold() makes.
  state_->gate.cancel();
}

// Returns a copy taken under the lock, which later calls don't change.
std::vector<ScriptedProvider::Call> ScriptedProvider::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t ScriptedProvider::call_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls.size();
}

std::vector<ScriptedProvider::Payload> ScriptedProvider::payloads() const {
  std::lock_guard lock(state_->mutex);
  return state_->payloads;
}

}  // namespace zelto::testing
