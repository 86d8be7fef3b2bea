// A Provider that answers from a script: one event list per stream() call,
// in order. It records every request and token it is given, runs the shared
// stream steps (so request hooks see on_payload and api_key as with a real
// provider), and can hold its replies until a test releases them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/src/providers/provider.hpp"
#include "agent/src/request/provider_stream.hpp"

namespace zelto::testing {

class ScriptedProvider : public agent::Provider {
 public:
  struct Settings {
    std::string provider_id = "scripted";
    std::string model_id = "scripted-model";
    bool supports_images = true;
    // The configured key, which request hooks may replace.
    std::string api_key = "scripted-key";
    std::shared_ptr<const models::RawModel> model;
    // Start with the hold gate closed.
    bool held = false;
  };

  // What one stream() call was given.
  struct Call {
    agent::StreamRequest request;
    CancellationToken token;
  };

  // What its request task received once the shared steps had run.
  struct Payload {
    json::Value body;
    std::string api_key;
  };

  // A call beyond the script answers with one Error ("No scripted reply").
  explicit ScriptedProvider(std::vector<std::vector<agent::AssistantEvent>> replies, Settings settings);
  explicit ScriptedProvider(std::vector<std::vector<agent::AssistantEvent>> replies)
      : ScriptedProvider(std::move(replies), Settings{}) {}

  std::string_view provider_id() const override { return settings_.provider_id; }
  std::string_view model_id() const override { return settings_.model_id; }
  bool supports_images() const override { return settings_.supports_images; }
  std::shared_ptr<const models::RawModel> model_info() const override { return settings_.model; }

  // Like a real request task: a cancelled token (at the start, while held or
  // between events) ends the reply with Error (Aborted, "Request aborted");
  // a dropped stream ends the task at its next send.
  Task<agent::AssistantEventStream> stream(agent::StreamRequest request, CancellationToken token) const override;

  // A reply started while the gate is held waits before its first event
  // until release() (or until its token is cancelled). hold() affects the
  // stream() calls made after it; release() frees every waiting reply.
  void hold();
  void release();

  std::vector<Call> calls() const;
  std::size_t call_count() const;
  // In the order the request tasks started.
  std::vector<Payload> payloads() const;

  // The body every request task receives: {"messages": count of messages}.
  static json::Value body_of(const agent::StreamRequest& request);

 private:
  struct State;
  static Task<void> run_reply(std::shared_ptr<State> state, std::vector<agent::AssistantEvent> events,
                              CancellationToken gate, agent::ProviderRequest request);

  Settings settings_;
  std::shared_ptr<State> state_;
};

}  // namespace zelto::testing
