#include "runner/src/bots/turn/run_turn.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "agent/src/agent_loop/entries.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "agent/src/retry/error_classification.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/steering.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/turn_preparation.hpp"
#include "runner/src/bots/turn/turn_retry.hpp"
#include "runner/src/bots/turn/turn_services.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"

namespace zelto::turn {

namespace {

constexpr std::string_view catalog_target = "zelto::catalog";
constexpr std::string_view group_kind = "group";

// A bot whose model the catalog does not list may predate a newer catalog:
// ask for it, at most once per interval on the Runner.
Task<void> check_model_catalog(app::App& app, const roster::Bot& bot) {
  const std::string model(text::trim_unicode(bot.model.value_or(std::string())));
  if (model.empty() || !plugin_host::catalog_source(app).updates_enabled()) co_return;
  const auto catalog = plugin_host::catalog_source(app).current();
  if (!catalog->first_model_of_provider(bot.provider) || catalog->find_model(bot.provider, model)) co_return;
  const Clock::TimePoint now = app.clock.now();
  const bool due = app.plugin_host.last_catalog_check.with_lock([&](std::optional<Clock::TimePoint>& last) {
    if (last && now - *last < catalog_check_interval) return false;
    last = now;
    return true;
  });
  if (!due) co_return;
  Result<bool> refreshed = co_await plugin_host::catalog_source(app).refresh(true);
  if (!refreshed.ok()) {
    log::warn(catalog_target, "checking for a newer model catalog",
              {{"error", refreshed.error()}, {"provider", bot.provider}, {"model", model}});
  }
}

void create_working_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) log::warn(turn_log_target, "creating the bot's working directory", {{"error", error}, {"dir", folder}});
}

// One run of the agent loop over the input; false when the loop refused it.
Task<bool> run_agent(const TurnSetup& setup, const TurnInput& input, const SharedTurnProgress& progress) {
  agent::AgentContext context{input.system_prompt, input.messages, input.tools, input.turn_starts};
  agent::AgentLoopConfig config(setup.provider);
  config.retry = turn_retry_policy();
  config.request_options = agent::RequestOptions().with_session_id(setup.chat.meta.id);
  if (input.hooks) config.hooks = input.hooks;
  config.on_event = turn_listener(progress);
  // The listener sees every event; nobody reads the queue.
  const Sender<agent::AgentEvent> sender = channel<agent::AgentEvent>(1).first;
  CancellationToken cancel = setup.cancel;
  const agent::AgentLoopOutcome outcome = co_await agent::agent_loop_continue(std::move(context), config, sender, cancel);
  if (outcome) co_return true;
  log::error(turn_log_target, "agent loop", {{"error", agent::text_of(outcome.error())}});
  co_return false;
}

struct TurnFactsAtEnd {
  bool replied = false;
  bool failed = false;
  std::optional<std::string> error;
  std::optional<std::string> last_reply;
  std::vector<std::string> tools_used;
};

}  // namespace

std::string routine_notice_text(std::string_view routine_name) { return "Routine · " + std::string(routine_name); }

std::string provider_notice_text(std::string_view bot_name, std::string_view error, std::string_view provider_name) {
  return std::string(bot_name) + " cannot run yet: " + std::string(error) + ". Connect " + std::string(provider_name) +
         " in Settings.";
}

std::string reply_failed_text(std::string_view error) { return "Reply failed: " + std::string(error); }

Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> shared_app, roster::Job job, CancellationToken cancel) {
  return run_turn(std::move(shared_app), std::move(job), std::move(cancel), runner_turn_seams());
}

Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> shared_app, roster::Job job, CancellationToken cancel,
                           TurnRunSeams seams) {
  const TurnRunSeams defaults = runner_turn_seams();
  if (!seams.services) seams.services = defaults.services;
  if (!seams.inputs) seams.inputs = defaults.inputs;
  if (!seams.compactor) seams.compactor = defaults.compactor;
  if (!seams.aftermath) seams.aftermath = defaults.aftermath;
  app::App& app = *shared_app;

  TurnSetup setup;
  setup.app = shared_app;
  setup.cancel = cancel;
  auto bot = roster::find_bot(app, job.bot_id);
  if (!bot) co_return jobs::JobOutcome::error;
  setup.bot = std::move(*bot);
  auto chat = roster::find_chat(app, job.chat_id);
  if (!chat) co_return jobs::JobOutcome::error;
  // The id names the bot's working and memory folders: one that could
  // leave them (a record written to the store by hand) gets no turn.
  if (!is_safe_bot_id(setup.bot.id)) {
    log::warn(turn_log_target, kUnsafeBotId, {{"bot", setup.bot.id}});
    co_return jobs::JobOutcome::error;
  }
  if (!job.trigger_message_id.empty()) setup.anchor_message_id = job.trigger_message_id;

  if (job.routine_id) {
    setup.routine = roster::find_routine(app, *job.routine_id);
    if (!setup.routine) co_return jobs::JobOutcome::error;
    (void)roster::set_routine_last_run(app, setup.routine->id);
    chat::NoticeBody notice{routine_notice_text(setup.routine->name), setup.routine->id};
    const chat::Message message = roster::new_message(chat->meta.id, chat::SystemAuthor{}, std::move(notice), app.clock);
    (void)roster::store_message(app, message, true);  // logged; the turn runs without its notice
    setup.anchor_message_id = message.id;
  }

  co_await check_model_catalog(app, setup.bot);

  // A thinking text that names no level runs with none: the model's default.
  const std::optional<models::ThinkingLevel> thinking = credentials::parse_bot_thinking_level(setup.bot.thinking);
  const std::string model(text::trim_unicode(setup.bot.model.value_or(std::string())));
  auto provider = credentials::credentials_service(app).build_model_provider(app, setup.bot.provider, model, thinking);
  if (!provider) {
    const std::string provider_name = app.credentials.record.with_lock([&](const credentials::Credentials& credentials) {
      return credentials::credentials_service(app).provider_display_name(credentials, setup.bot.provider);
    });
    (void)roster::post_system_notice(app, chat->meta.id,
                                  provider_notice_text(setup.bot.name, provider.error().message(), provider_name));
    co_return jobs::JobOutcome::error;
  }
  setup.provider = std::move(*provider);

  chat = roster::find_chat(app, job.chat_id);
  if (!chat) co_return jobs::JobOutcome::error;
  setup.chat = std::move(*chat);
  if (auto folder = seams.inputs->working_folder(app, setup.bot)) {
    setup.working_folder = *folder;
    create_working_folder(*folder);
  }
  const auto model_info = setup.provider->model_info();
  setup.context_window = model_info ? model_info->context_window : 0;

  const bool direct = setup.chat.meta.kind != group_kind;
  std::optional<UnboundedSender<chat::Message>> steering;
  if (direct) {
    auto [sender, receiver] = unbounded_channel<chat::Message>();
    steering = std::move(sender);
    setup.steering = std::make_shared<Receiver<chat::Message>>(std::move(receiver));
  }
  setup.job = std::move(job);

  TurnInput input = co_await seams.inputs->prepare(app, setup);
  const SharedTurnProgress progress = new_turn_progress(
      TurnFacts{shared_app, setup.job.id, setup.chat.meta.id, setup.bot.id,
                setup.provider->model_info() ? setup.provider->model_info()->id : model, setup.context_window,
                input.catalog, seams.services, nullptr});
  if (steering) jobs::mark_chat_turn(app, setup.chat.meta.id, setup.job.id, steering, cancel);

  bool loop_failed = false;
  bool retried = false;
  for (;;) {
    loop_failed = !co_await run_agent(setup, input, progress);
    const bool overflowed = progress->with_lock([](const TurnProgress& state) {
      return state.failed && state.error && agent::is_context_overflow_text(*state.error);
    });
    if (!overflowed || retried || !turn::turn_compaction_settings(app).enabled || cancel.is_cancelled()) break;
    retried = true;
    if (auto again = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*again);
    CancellationToken compaction_cancel = cancel;
    const agent::CompactionOutcome compacted =
        co_await seams.compactor->compact_whole_transcript(app, setup.chat, setup.bot, compaction_cancel);
    if (const auto* failed = std::get_if<agent::compaction_outcome::Failed>(&compacted)) {
      log::warn(turn_log_target, "compacting after an overflow", {{"error", failed->error}});
      break;
    }
    const auto* done = std::get_if<agent::compaction_outcome::Compacted>(&compacted);
    if (!done) break;
    log::info(turn_log_target, "the context overflowed; compacted and retried",
              {{"bot", setup.bot.name}, {"chat", setup.chat.meta.id}, {"tokens_before", done->result.tokens_before}});
    if (auto again = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*again);
    input = seams.inputs->rebuild(app, setup, input);
    progress->with_lock([](TurnProgress& state) {
      state.failed = false;
      state.error.reset();
    });
  }

  if (steering) jobs::unmark_chat_turn(app, setup.chat.meta.id, setup.job.id);
  if (cancel.is_cancelled()) seams.services->stop_bot_command_runs(app, setup.chat.meta.id, setup.bot.id);
  const TurnFactsAtEnd facts = progress->with_lock([](TurnProgress& state) {
    finish_turn_messages(state);
    return TurnFactsAtEnd{state.replied, state.failed, state.error, state.last_reply, state.tools_used};
  });

  jobs::JobOutcome outcome = jobs::JobOutcome::pass;
  if (facts.replied) {
    outcome = jobs::JobOutcome::sent;
  } else if (loop_failed || facts.failed) {
    outcome = jobs::JobOutcome::error;
  }

  if (facts.failed && facts.error) {
    co_await seams.aftermath->send_push_notice(shared_app, setup.chat, setup.bot, reply_failed_text(*facts.error));
  } else if (facts.replied && facts.last_reply) {
    co_await seams.aftermath->send_push_notice(shared_app, setup.chat, setup.bot, *facts.last_reply);
  }

  const bool turn_failed = !facts.replied && (loop_failed || facts.failed);
  if (auto entry = turn::summarize_turn(facts.last_reply.value_or(std::string()), facts.tools_used, turn_failed)) {
    const std::string place = setup.routine ? "routine \"" + setup.routine->name + "\""
                                            : "in " + runner_tools::describe_chat_place(app, setup.chat);
    // File work, and a wait for the log's lock, off the reactor.
    const Status logged = co_await run_blocking(
        [&] { return seams.aftermath->append_daily_log(app, input.memory_folder, *entry, place); });
    if (!logged) log::warn(turn_log_target, "writing the turn to the daily log", {{"error", logged.error()}});
  }
  co_return outcome;
}

}  // namespace zelto::turn

namespace zelto::turn {

namespace {

class RunnerTurns final : public jobs::TurnRunner {
 public:
  Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) override {
    return turn::run_turn(std::move(app), std::move(job), std::move(cancel), seams_);
  }
  void steer_running_turn(app::App& app, const chat::Message& message) override {
    turn::steer_running_turn(app, *steering_services_, message);
  }

 private:
  TurnRunSeams seams_ = runner_turn_seams();
  std::shared_ptr<turn::TurnServices> steering_services_ = turn::default_turn_services();
};

}  // namespace

std::unique_ptr<jobs::TurnRunner> runner_turns() { return std::make_unique<RunnerTurns>(); }

}  // namespace zelto::turn
