// The harness's compaction step: between the turns of a run, when the
// context has grown past the model's window less the reserve, the older
// messages are replaced by one compaction message, with the hooks able to
// veto, supply the result or change the request options.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/harness/harness_events.hpp"
#include "agent/src/harness/harness_hooks.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

inline constexpr std::string_view kResultDoesNotFit = "the compaction result does not fit the conversation";

// The message list of the last compaction of a run, for the harness to take
// over as its conversation.
using CompactedSlot = Guarded<std::optional<std::vector<AgentMessage>>>;

// What the step reads of the harness; shared parts by shared handle.
struct HarnessCompactionState {
  std::string session_id;
  RequestOptions options;
  CompactionSettings settings;
  std::shared_ptr<const HookRegistry> hooks;
  std::shared_ptr<const Provider> provider;
  std::shared_ptr<CompactedSlot> compacted;
  std::shared_ptr<EventHub> events;
};

// Whether the context's estimate, with the system prompt's bytes / 4 added,
// exceeds the model's window less reserve_tokens (saturating at 0). Never
// due without model information, with a window of 0, or when disabled.
bool compaction_due(const HarnessCompactionState& state, const AgentContext& context);

// How one compaction ended: Completed with the new context, Cancelled
// (nothing to cut, or a hook's veto), or Failed with the text.
struct ContextCompaction {
  Outcome outcome;
  std::optional<AgentContext> context;
};

// The compaction itself, without the due test: CompactionStart, the
// context hooks, the before-compaction hooks, the request hooks, the
// compaction proper, the slot, CompactionEnd. Never fails.
Task<ContextCompaction> compact_context(const HarnessCompactionState& state, const AgentContext& context,
                                        CompactionReason reason);

// The step the agent loop runs: absent unless a compaction was due and
// replaced the context.
Task<std::optional<AgentContext>> run_compaction(const HarnessCompactionState& state, const AgentContext& context);

// Message positions (counts of leading messages) moved onto a compacted
// list that keeps the messages from `first_kept` on behind one compaction
// message: a count p with first_kept <= p <= old_length becomes
// p - first_kept + 1; every other is dropped; the order is kept.
std::vector<std::uint64_t> positions_after_compaction(std::span<const std::uint64_t> positions,
                                                      std::size_t first_kept, std::size_t old_length);

}  // namespace zelto::agent
