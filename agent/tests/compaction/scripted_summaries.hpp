// Replies and providers for the compaction tests that make requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::testing::compaction {

using Replies = std::vector<std::vector<agent::AssistantEvent>>;

// Start, one text part per text, then Done with `reason` and `usage`.
inline std::vector<agent::AssistantEvent> texts_reply(std::vector<std::string> texts,
                                                      agent::StopReason reason = agent::StopReason::Stop,
                                                      agent::Usage usage = {}) {
  using namespace agent;
  std::vector<AssistantEvent> events{assistant_event::Start{}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    events.push_back(assistant_event::TextStart{i});
    events.push_back(assistant_event::TextDelta{i, SharedText(texts[i])});
    events.push_back(assistant_event::TextEnd{i});
  }
  events.push_back(assistant_event::Done{reason, usage});
  return events;
}

inline agent::Usage usage_of(std::uint64_t input, std::uint64_t output, double cost = 0.0) {
  agent::Usage usage;
  usage.input = input;
  usage.output = output;
  usage.total_tokens = input + output;
  usage.cost.total = cost;
  return usage;
}

// A provider whose catalog model has `context_window` (none for 0 when
// `with_model` is false).
inline std::shared_ptr<ScriptedProvider> provider_with_window(Replies replies, std::uint64_t context_window,
                                                              bool with_model = true) {
  ScriptedProvider::Settings settings;
  if (with_model) {
    auto model = std::make_shared<models::RawModel>();
    model->provider = "scripted";
    model->id = "scripted-model";
    model->context_window = context_window;
    settings.model = std::move(model);
  }
  return std::make_shared<ScriptedProvider>(std::move(replies), std::move(settings));
}

// The text of a request's only (or last) user message.
inline std::string last_user_text(const agent::StreamRequest& request) {
  const auto& message = std::get<agent::UserMessage>(request.messages.back());
  return std::get<agent::TextPart>(message.content.front()).text.str();
}

// The result of a Compacted outcome; a test failure and an empty result
// otherwise.
inline const agent::CompactionResult& compacted_result(const agent::CompactionOutcome& outcome) {
  static const agent::CompactionResult none;
  const auto* result = std::get_if<agent::compaction_outcome::Compacted>(&outcome);
  EXPECT_NE(result, nullptr) << "not compacted";
  return result ? result->result : none;
}

}  // namespace zelto::testing::compaction
