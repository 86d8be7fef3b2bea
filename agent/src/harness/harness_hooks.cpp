/*
 * Keeps named hooks in registration order and runs them for each point at which a run can be
 * observed or changed. The base class answers each point with no change, so a hook overrides just
 * what it needs. Every dispatch walks a snapshot of the list and awaits one hook at a time.
 * Transforms, request options and tool patches build on the previous hook's answer, while a
 * blocked tool call or a compaction decision ends the walk early.
 */
#include "agent/src/harness/harness_hooks.hpp"

#include <utility>

namespace zelto::agent {

// Hands both values back as they came. An override must do the same for whatever it leaves alone,
// because its answer replaces the current messages and text.
Task<TransformedMessages> HarnessHook::transform_messages(std::vector<AgentMessage> messages, std::string text) {
  co_return TransformedMessages{std::move(messages), std::move(text)};
}

Task<std::optional<RequestOptionsPatch>> HarnessHook::on_request(bool, std::uint32_t, const RequestOptions&) {
  co_return std::nullopt;
}

void HarnessHook::on_agent_event(const AgentEvent&) {}

void HarnessHook::on_reply(const AssistantMessage&) {}

Task<std::optional<ToolCallDecision>> HarnessHook::before_tool_call(const ToolCall&, const json::Value&) {
  co_return std::nullopt;
}

Task<std::optional<ToolResultPatch>> HarnessHook::after_tool_call(const ToolCall&, const json::Value&,
                                                                  const ToolResult&, bool) {
  co_return std::nullopt;
}

Task<std::optional<CompactionDecision>> HarnessHook::before_compaction(CompactionReason,
                                                                       std::span<const AgentMessage>,
                                                                       std::optional<std::string_view>) {
  co_return std::nullopt;
}

// Registering a name again replaces its hook and moves it to the end of the order, so it then runs
// after all the others.
void HookRegistry::register_hook(std::string name, std::shared_ptr<HarnessHook> hook) {
  entries_.with_lock([&](std::vector<Entry>& entries) {
    // Must come before the push, which moves the name away and would itself be erased if the order
    // were reversed.
    std::erase_if(entries, [&](const Entry& entry) { return entry.name == name; });
    entries.push_back(Entry{std::move(name), std::move(hook)});
  });
}

void HookRegistry::unregister_hook(std::string_view name) {
  entries_.with_lock(
      [&](std::vector<Entry>& entries) { std::erase_if(entries, [&](const Entry& e) { return e.name == name; }); });
}

bool HookRegistry::has_no_hooks() const {
  return with_lock(entries_, [](const std::vector<Entry>& entries) { return entries.empty(); });
}

// Copies the handles so that hooks are called without the lock and may themselves register or
// unregister. Such a change takes effect at the next snapshot; a hook removed in the middle of a
// dispatch can still be called by it.
std::vector<std::shared_ptr<HarnessHook>> HookRegistry::hook_snapshot() const {
  return with_lock(entries_, [](const std::vector<Entry>& entries) {
    std::vector<std::shared_ptr<HarnessHook>> hooks;
    hooks.reserve(entries.size());
    for (const Entry& entry : entries) hooks.push_back(entry.hook);
    return hooks;
  });
}

Task<TransformedMessages> HookRegistry::dispatch_transform(std::vector<AgentMessage> messages,
                                                           std::string text) const {
  TransformedMessages current{std::move(messages), std::move(text)};
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) {
    current = co_await hook->transform_messages(std::move(current.messages), std::move(current.text));
  }
  co_return current;
}

Task<RequestOptions> HookRegistry::dispatch_request(bool flag, std::uint32_t number, RequestOptions options) const {
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) {
    std::optional<RequestOptionsPatch> patch = co_await hook->on_request(flag, number, options);
    // Applied at once, so the next hook sees the patched options, and where two patches set the
    // same option the later one is applied last.
    if (patch) apply_options_patch(options, *patch);
  }
  co_return options;
}

// Hooks see the arguments as changed by those before them. A block from any hook wins over earlier
// changes, which are discarded, and later hooks are not asked.
Task<BeforeToolOutcome> HookRegistry::dispatch_before_tool(const ToolCall& call, const json::Value& arguments) const {
  if (has_no_hooks()) co_return NoToolChange{};
  std::optional<json::Value> changed;
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) {
    // Refers into `changed` once a hook has replaced the arguments; that value is reassigned only
    // after the hook has finished with the reference.
    const json::Value& current = changed ? *changed : arguments;
    std::optional<ToolCallDecision> decision = co_await hook->before_tool_call(call, current);
    if (!decision) continue;
    // Tested before the arguments, so a decision that carries both a block reason and new
    // arguments blocks the call.
    if (decision->block_reason) co_return BlockedCall{std::move(*decision->block_reason), decision->terminate};
    if (decision->arguments) changed = std::move(decision->arguments);
  }
  if (changed) co_return ChangedArguments{std::move(*changed)};
  co_return NoToolChange{};
}

// Two views are kept in step: `current` is the full result the next hook sees, and `accumulated`
// holds only the fields that hooks set. If one hook sets the content and a later one sets
// is_error, the answer carries both and leaves details and terminate absent.
Task<std::optional<ToolResultPatch>> HookRegistry::dispatch_after_tool(const ToolCall& call,
                                                                       const json::Value& arguments,
                                                                       const ToolResult& result,
                                                                       bool is_error) const {
  if (has_no_hooks()) co_return std::nullopt;
  ToolResult current = result;
  bool current_error = is_error;
  std::optional<ToolResultPatch> accumulated;
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) {
    std::optional<ToolResultPatch> patch = co_await hook->after_tool_call(call, arguments, current, current_error);
    if (!patch) continue;
    // Even a patch with no field set makes the answer present, so absent means that no hook
    // returned a patch.
    if (!accumulated) accumulated.emplace();
    if (patch->content) {
      // Copied here and moved on the next line; the other way round, later hooks would see a
      // moved-from value.
      current.content = *patch->content;
      accumulated->content = std::move(patch->content);
    }
    if (patch->details) {
      current.details = *patch->details;
      accumulated->details = std::move(patch->details);
    }
    if (patch->is_error) {
      current_error = *patch->is_error;
      accumulated->is_error = patch->is_error;
    }
    if (patch->terminate) {
      current.terminate = *patch->terminate;
      accumulated->terminate = patch->terminate;
    }
  }
  co_return accumulated;
}

Task<BeforeCompactionOutcome> HookRegistry::dispatch_before_compaction(CompactionReason reason,
                                                                       std::span<const AgentMessage> messages,
                                                                       std::optional<std::string_view> focus) const {
  // The first hook with a decision settles the matter: a result is passed on, any other decision
  // counts as a veto, and the hooks after it are not asked.
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) {
    std::optional<CompactionDecision> decision = co_await hook->before_compaction(reason, messages, focus);
    if (!decision) continue;
    if (auto* result = std::get_if<CompactionResult>(&*decision)) co_return std::move(*result);
    co_return CompactionVeto{};
  }
  co_return ContinueCompaction{};
}

// The snapshot owns a handle of every hook until the loop ends.
void HookRegistry::notify_agent_event(const AgentEvent& event) const {
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) hook->on_agent_event(event);
}

// Called synchronously, one hook after another, so a slow hook holds up the caller.
void HookRegistry::notify_reply(const AssistantMessage& reply) const {
  for (const std::shared_ptr<HarnessHook>& hook : hook_snapshot()) hook->on_reply(reply);
}

}  // namespace zelto::agent
