/*
 * Drives an agent's conversation: it starts runs of the agent loop, reports them as events and
 * folds their results back into the stored messages. The public entry points check that no run is
 * active, turn their input into messages and end in one private method that does the run. That run
 * works on a copy of the conversation, while its observer forwards events and adds up usage and
 * its hooks may compact the history. Messages and usage are written back once the loop is over,
 * before the end of the run is announced.
 */
#include "agent/src/harness/harness.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <utility>

#include "agent/src/agent_loop/entries.hpp"
#include "base/src/base/async/spawn.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/usage_sum.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "agent/src/harness/command_args.hpp"
#include "agent/src/harness/harness_run_hooks.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {
namespace {

using RunResult = Result<std::vector<AgentMessage>>;

// Both parameters are taken by value because the coroutine can be spawned detached and run on
// after its caller has returned; references would dangle.
Task<void> emit_queue_update(std::shared_ptr<EventHub> events, std::vector<QueuedItem> items) {
  HarnessEvent update = harness_event::QueueUpdate{std::move(items)};
  co_await events->emit(std::move(update));
}

// The loop's event as the harness reports it. AgentStart and AgentEnd have
// none: the run emits its own RunStart, and RunEnd once the conversation is
// settled.
std::optional<HarnessEvent> harness_event_of(const std::string& session_id, const AgentEvent& event) {
  using namespace agent_event;
  if (std::holds_alternative<TurnStart>(event)) return harness_event::TurnStart{session_id};
  if (const auto* end = std::get_if<TurnEnd>(&event)) {
    // A turn that ends in some other kind of message is reported with an empty reply.
    const auto* reply = std::get_if<AssistantMessage>(&end->message);
    return harness_event::TurnEnd{session_id, reply ? *reply : AssistantMessage{}, end->tool_results};
  }
  if (const auto* retry = std::get_if<Retry>(&event)) {
    // The loop counts the delay in milliseconds, the event in seconds: 1500 becomes 1.5.
    return harness_event::RetryScheduled{session_id, retry->error_message.str(), retry->attempt,
                                         static_cast<double>(retry->delay_ms) / 1000.0};
  }
  if (const auto* start = std::get_if<MessageStart>(&event)) return harness_event::MessageStart{session_id, start->message};
  if (const auto* update = std::get_if<MessageUpdate>(&event)) {
    return harness_event::MessageUpdate{session_id, update->message, update->event};
  }
  if (const auto* end = std::get_if<MessageEnd>(&event)) return harness_event::MessageEnd{session_id, end->message};
  if (const auto* tool = std::get_if<ToolExecutionStart>(&event)) {
    return harness_event::ToolStart{session_id, tool->tool_call_id.str(), tool->tool_name.str(), *tool->arguments};
  }
  if (const auto* tool = std::get_if<ToolExecutionUpdate>(&event)) {
    return harness_event::ToolUpdate{session_id, tool->tool_call_id.str(), tool->tool_name.str(),
                                     tool->partial_result};
  }
  if (const auto* tool = std::get_if<ToolExecutionEnd>(&event)) {
    return harness_event::ToolEnd{session_id, tool->tool_call_id.str(), tool->tool_name.str(), tool->result,
                                  tool->is_error};
  }
  return std::nullopt;
}

// What a run reports and adds up: every loop event as a harness event, and
// after each reply its usage.
OnEvent run_observer(std::shared_ptr<EventHub> events, std::string session_id, std::shared_ptr<Guarded<Usage>> usage) {
  // The returned lambda is a coroutine, and its captures live in the lambda object, not in the
  // coroutine's frame. The object must therefore outlive each call still in progress; run() keeps
  // it behind a shared pointer in the loop's configuration.
  return [events = std::move(events), session_id = std::move(session_id),
          usage = std::move(usage)](const AgentEvent& event) -> Task<void> {
    std::optional<HarnessEvent> mapped = harness_event_of(session_id, event);
    if (mapped) co_await events->emit(std::move(*mapped));
    const auto* end = std::get_if<agent_event::MessageEnd>(&event);
    const auto* reply = end ? std::get_if<AssistantMessage>(&end->message) : nullptr;
    if (reply == nullptr) co_return;
    // The lock covers the addition alone and is released before the next await, so it is not held
    // while listeners run. Listeners get the message's end first and its usage second.
    usage->with_lock([&](Usage& total) { add_usage(total, reply->usage); });
    HarnessEvent reported = harness_event::Usage{reply->usage};
    co_await events->emit(std::move(reported));
  };
}

// How a run ended: aborted through its token or an aborted reply, failed
// with the error of a failed last reply, else completed.
Outcome run_outcome(const std::vector<AgentMessage>& added, const CancellationToken& token) {
  // The token comes first, so a cancelled run counts as aborted even when its last reply had
  // finished normally.
  if (token.is_cancelled()) return Outcome::aborted();
  // Goes backwards past tool results and other messages to the newest reply and judges that one
  // alone; an earlier failed reply that was followed by a good one does not fail the run. With no
  // reply at all the run is completed.
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    const auto* reply = std::get_if<AssistantMessage>(&*it);
    if (reply == nullptr) continue;
    if (reply->stop_reason == StopReason::Aborted) return Outcome::aborted();
    if (reply->stop_reason == StopReason::Error) {
      return Outcome::failed(reply->error_message ? reply->error_message->str() : std::string());
    }
    break;
  }
  return Outcome::completed();
}

}  // namespace

std::string unknown_skill_text(std::string_view name) { return fmt::format("Unknown skill {}", name); }
std::string unknown_template_text(std::string_view name) { return fmt::format("Unknown prompt template {}", name); }

bool HarnessHandle::cancel_queued(const boost::asio::any_io_executor& executor, std::string_view id) const {
  std::vector<QueuedItem> remaining;
  // An id that is not in the queue changes nothing and sends no event.
  if (!queue_->remove(id, remaining)) return false;
  // This method is no coroutine and cannot await the event, so a detached task sends it; the
  // caller may have its answer before listeners hear of the change.
  spawn_detached(executor, emit_queue_update(events_, std::move(remaining)));
  return true;
}

// The hooks, events, queue and run slot are created as shared objects because a run hands some of
// them on to its own hooks and observer, which hold them by shared pointer.
Harness::Harness(HarnessConfig config)
    : session_id_(std::move(config.session_id)),
      system_prompt_(std::move(config.system_prompt)),
      tools_(std::move(config.tools)),
      skills_(std::move(config.skills)),
      templates_(std::move(config.templates)),
      messages_(std::move(config.messages)),
      active_tools_(std::move(config.active_tools)),
      options_(std::move(config.options)),
      compaction_(config.compaction),
      provider_(std::move(config.provider)),
      hooks_(std::make_shared<HookRegistry>()),
      events_(std::make_shared<EventHub>()),
      queue_(std::make_shared<HarnessQueue>(config.steering_mode, config.follow_up_mode)),
      run_slot_(std::make_shared<AbortSlot>()),
      provider_factory_(std::move(config.provider_factory)),
      parallel_tool_calls_(config.parallel_tool_calls),
      auto_retry_(config.auto_retry),
      retry_(config.retry) {}

Status Harness::ensure_idle() const {
  if (is_running()) return fail(std::string(kRunActive));
  return ok_status();
}

// Refused during a run because the run started from a copy of the old messages and appends its new
// ones to messages_ at the end; a list swapped in between would get replies that belong to another
// conversation.
Status Harness::set_messages(std::vector<AgentMessage> messages) {
  ZELTO_TRY_STATUS(ensure_idle());
  messages_ = std::move(messages);
  return ok_status();
}

ModelIdentity Harness::model() const {
  return new_model_identity(provider_->provider_id(), provider_->model_id());
}

std::optional<std::uint64_t> Harness::context_window() const {
  // A provider without model information gives no window size, which is not the same as a size of
  // 0.
  const std::shared_ptr<const models::RawModel> info = provider_->model_info();
  if (!info) return std::nullopt;
  return info->context_window;
}

HarnessStatus Harness::status() const {
  HarnessStatus status;
  status.usage = usage_;
  status.model = model();
  const std::uint64_t estimate = estimate_context_tokens(messages_).tokens;
  const std::uint64_t prompt = tokens_of_bytes(system_prompt_.view().size());
  // The estimate covers the messages alone, so the system prompt is added from its byte length.
  // The sum stops at the largest value instead of wrapping round to a small one.
  status.context_tokens = estimate > UINT64_MAX - prompt ? UINT64_MAX : estimate + prompt;
  status.context_window = context_window();
  status.message_count = messages_.size();
  status.running = is_running();
  status.auto_retry = auto_retry_;
  return status;
}

std::vector<std::string> Harness::active_tool_names() const {
  // The configured names are returned as they are, even one that matches no tool; active_tools()
  // drops such a name.
  if (active_tools_) return *active_tools_;
  std::vector<std::string> names;
  for (const std::shared_ptr<const Tool>& tool : tools_) names.emplace_back(tool->name());
  return names;
}

std::vector<std::shared_ptr<const Tool>> Harness::active_tools() const {
  // No list means every tool, while an empty list means none. The result keeps the order of
  // tools_, not that of the list.
  if (!active_tools_) return tools_;
  std::vector<std::shared_ptr<const Tool>> active;
  for (const std::shared_ptr<const Tool>& tool : tools_) {
    if (std::find(active_tools_->begin(), active_tools_->end(), tool->name()) != active_tools_->end()) {
      active.push_back(tool);
    }
  }
  return active;
}

// Bundles what a compaction needs. Hooks, provider and events are shared with the harness, but
// each call makes a new slot for the compacted messages, so one run cannot pick up a result left
// by another.
HarnessCompactionState Harness::compaction_state() const {
  return HarnessCompactionState{session_id_, options_, compaction_, hooks_, provider_,
                                std::make_shared<CompactedSlot>(), events_};
}

// The private run() does not test for an active run itself, so each method that leads to it must
// do so first, as here.
Task<RunResult> Harness::prompt(PromptInput input) {
  if (is_running()) co_return fail(std::string(kRunActive));
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  co_return co_await run(into_messages(std::move(input), clock), false);
}

Task<RunResult> Harness::continue_run() {
  if (is_running()) co_return fail(std::string(kRunActive));
  if (messages_.empty()) co_return fail(std::string(kNoMessagesToContinue));
  // A conversation can be continued only when its last message still awaits a reply, such as a
  // user message or a tool result.
  if (std::holds_alternative<AssistantMessage>(messages_.back())) {
    co_return fail(std::string(kCannotContinueFromAssistant));
  }
  std::vector<AgentMessage> no_prompts;
  co_return co_await run(std::move(no_prompts), true);
}

Task<RunResult> Harness::run_next() {
  if (is_running()) co_return fail(std::string(kRunActive));
  // Messages leave the queue only after the check above, so a refused call loses none of them. An
  // empty queue is a success with no messages and starts no run.
  std::vector<AgentMessage> prompts = queue_->take(QueueKind::NextRun, true);
  if (prompts.empty()) co_return std::vector<AgentMessage>{};
  co_return co_await run(std::move(prompts), false);
}

// The name and arguments are views, and the coroutine's frame keeps only the views, so the
// caller's text must stay alive until the task has read it. Of two skills with the same name the
// first is used.
Task<RunResult> Harness::invoke_skill(std::string_view name, std::string_view arguments) {
  if (is_running()) co_return fail(std::string(kRunActive));
  const auto found = std::find_if(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.name == name; });
  if (found == skills_.end()) co_return fail(unknown_skill_text(name));
  PromptInput input = format_skill_invocation(*found, arguments);
  co_return co_await prompt(std::move(input));
}

Task<RunResult> Harness::expand_template(std::string_view name, std::string_view arguments) {
  if (is_running()) co_return fail(std::string(kRunActive));
  const auto found =
      std::find_if(templates_.begin(), templates_.end(), [&](const PromptTemplate& t) { return t.name == name; });
  if (found == templates_.end()) co_return fail(unknown_template_text(name));
  const std::vector<std::string> args = split_command_args(arguments);
  // The namespace is needed: inside the class the plain name finds this method and hides the free
  // function.
  PromptInput input = agent::expand_template(*found, args);
  co_return co_await prompt(std::move(input));
}

Task<Status> Harness::set_model(std::string_view provider_id, std::string_view model_id) {
  if (is_running()) co_return fail(std::string(kRunActive));
  if (!provider_factory_) co_return fail(std::string(kNoProviderFactory));
  const ModelIdentity identity = new_model_identity(provider_id, model_id);
  // The new provider is built before the old one is given up, so a failure leaves the harness on
  // its current model.
  Result<std::shared_ptr<Provider>> made = providers_from_env(provider_factory_, identity, std::nullopt);
  if (!made) co_return fail(made.error().message());
  provider_ = std::move(*made);
  // The ids come from the provider that was made, not from the request, so listeners learn what is
  // really in use.
  json::Object config{{"model", json::Value(std::string(provider_->model_id()))},
                      {"provider", json::Value(std::string(provider_->provider_id()))}};
  HarnessEvent update = harness_event::ConfigUpdate{session_id_, json::Value(std::move(config))};
  co_await events_->emit(std::move(update));
  co_return ok_status();
}

Task<Status> Harness::compact() {
  if (is_running()) co_return fail(std::string(kRunActive));
  const HarnessCompactionState state = compaction_state();
  const AgentContext context{system_prompt_, messages_, active_tools(), {}};
  ContextCompaction done = co_await compact_context(state, context, CompactionReason::Manual);
  if (done.outcome.kind == Outcome::Kind::Failed) co_return fail(done.outcome.error);
  // An outcome that did not fail but brought no context ends here, and messages_ stays as it was.
  if (!done.context) co_return fail(std::string(kNothingToCompact));
  messages_ = std::move(done.context->messages);
  co_return ok_status();
}

// Does one run from start to end for all the entry points. Both ways of starting the loop leave
// either new messages or a refusal text, and the code after them settles the conversation, the
// usage and the outcome for both.
Task<RunResult> Harness::run(std::vector<AgentMessage> prompts, bool continuing) {
  const CancellationToken token;
  // The same token goes to the slot, the loop and run_outcome(), so a cancellation that stops the
  // loop is also what marks the run as aborted.
  RunningSlot slot(*run_slot_, token);
  auto hooks = std::make_shared<HarnessRunHooks>(compaction_state(), queue_);
  auto usage = std::make_shared<Guarded<Usage>>();
  AgentLoopConfig config(provider_);
  if (auto_retry_) config.retry = retry_;
  config.request_options = options_;
  config.hooks = hooks;
  config.on_event = std::make_shared<const OnEvent>(run_observer(events_, session_id_, usage));
  config.parallel_tool_calls = parallel_tool_calls_;
  // The loop gets copies of the messages and the tool list, so messages_ keeps its old content
  // until the run is over.
  AgentContext context{system_prompt_, messages_, active_tools(), {}};
  HarnessEvent start = harness_event::RunStart{session_id_};
  // Awaited before the loop starts, so the start of the run is sent ahead of all the events of its
  // turns.
  co_await events_->emit(std::move(start));

  std::vector<AgentMessage> added;
  std::optional<std::string> refused;
  if (continuing) {
    // Nobody reads the queue: the observer sees every event.
    auto [sender, unread] = channel<AgentEvent>(1);
    { auto drop = std::move(unread); }
    AgentLoopOutcome outcome = co_await agent_loop_continue(std::move(context), config, sender, token);
    if (outcome) {
      added = std::move(outcome).messages();
    } else {
      // The loop would not start from this context. The text is kept for later, because the run
      // must still send its closing event.
      refused = std::string(text_of(outcome.error()));
    }
  } else {
    const auto executor = co_await boost::asio::this_coro::executor;
    AgentLoopStart started = agent_loop(executor, std::move(prompts), std::move(context), std::move(config), token);
    { auto drop = std::move(started.events); }
    // Waits for the loop to finish; until then the run's messages belong to the loop's task.
    added = co_await started.run.join();
  }

  // Takes the compacted history out under the lock and leaves the slot empty.
  std::optional<std::vector<AgentMessage>> compacted =
      hooks->compaction().compacted->with_lock([](auto& held) { return std::exchange(held, std::nullopt); });
  if (compacted) {
    messages_ = std::move(*compacted);
    // The compacted history already stands for the first new messages, so only the rest is
    // appended. With 5 added and 3 covered the last 2 follow; appending all would repeat three.
    // The minimum keeps the offset inside the list.
    const std::size_t covered = std::min(hooks->compacted_new_messages(), added.size());
    messages_.insert(messages_.end(), added.begin() + static_cast<std::ptrdiff_t>(covered), added.end());
  } else {
    // Copied rather than moved, because the caller gets the same messages as the result.
    messages_.insert(messages_.end(), added.begin(), added.end());
  }
  // A failed or aborted run adds its usage too, since the tokens of its replies were spent.
  add_usage(usage_, usage->copy());
  const Outcome outcome = refused ? Outcome::failed(*refused) : run_outcome(added, token);
  // The slot ends and the messages and usage are settled before the closing event, so its
  // listeners meet the final state. After that await only local values are used.
  slot.ended();
  HarnessEvent end = harness_event::RunEnd{session_id_, outcome};
  co_await events_->emit(std::move(end));
  // Only a refused start is an error for the caller. A run whose last reply failed still returns
  // its messages, and the failure shows in the outcome of the closing event.
  if (refused) co_return fail(std::move(*refused));
  co_return added;
}

}  // namespace zelto::agent
