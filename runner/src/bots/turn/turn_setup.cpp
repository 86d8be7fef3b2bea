/*
 * Gathers what a turn needs before it runs, giving up with none as soon as a needed part is
 * missing. set_up_turn looks up the bot and chat, records and announces a routine run, lets
 * check_model_catalog refresh a catalog that lacks the bot's model, and only then builds the
 * provider. The chat is read again after that, so the setup holds its later state. Store writes go
 * through run_blocking, and their failures do not stop the turn.
 */
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"

#include <utility>

#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/records/chat/notice_body.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"

namespace zelto::turn {

namespace {

constexpr std::string_view catalog_target = "zelto::catalog";
constexpr std::string_view group_kind = "group";

// A bot whose model the catalog does not list may predate a newer catalog:
// ask for it, at most once per interval on the Runner.
Task<void> check_model_catalog(app::App& app, const roster::Bot& bot) {
  // A missing or blank model becomes an empty string, which names nothing to look for, so no check
  // is made.
  const std::string model(text::trim_unicode(bot.model.value_or(std::string())));
  if (model.empty() || !plugin_host::catalog_source(app).updates_enabled()) co_return;
  const auto catalog = plugin_host::catalog_source(app).current();
  // A provider without a single listed model is left alone: the missing model then says nothing
  // about the catalog's age. A model already listed needs no refresh either.
  if (!catalog->first_model_of_provider(bot.provider) || catalog->find_model(bot.provider, model)) co_return;
  const Clock::TimePoint now = app.clock.now();
  // The test and the new time share one lock, so of two turns arriving together only one
  // refreshes. The time is set before the refresh, so a failed one also uses up the interval:
  // after a check at 0 s, a turn at 120 s is turned away and one at 300 s is due.
  const bool due = app.plugin_host.last_catalog_check.with_lock([&](std::optional<Clock::TimePoint>& last) {
    if (last && now - *last < catalog_check_interval) return false;
    last = now;
    return true;
  });
  if (!due) co_return;
  Result<bool> refreshed = co_await plugin_host::catalog_source(app).refresh(true);
  // A failed refresh is only logged, and the turn goes on to build its provider.
  if (!refreshed.ok()) {
    log::warn(catalog_target, "checking for a newer model catalog",
              {{"error", refreshed.error()}, {"provider", bot.provider}, {"model", model}});
  }
}

// Each folder made on the way is the user's alone (0700), as every other
// folder of the Runner's: a workspace holds what the bot read and wrote.
void create_working_folder(const std::filesystem::path& folder) {
  const Status created = data_folder::create_folder_all(folder);
  if (!created.ok())
    log::warn(turn_log_target, "creating the bot's working directory", {{"error", created.error()}, {"dir", folder}});
}

}  // namespace

std::string routine_notice_text(std::string_view routine_name) { return "Routine · " + std::string(routine_name); }

std::string provider_notice_text(std::string_view bot_name, std::string_view error, std::string_view provider_name) {
  // The full stop after the error is added here, so the error should come without one: "Scout",
  // "no key is set" and "Example" give "Scout cannot run yet: no key is set. Connect Example in
  // Settings."
  return std::string(bot_name) + " cannot run yet: " + std::string(error) + ". Connect " + std::string(provider_name) +
         " in Settings.";
}

Task<std::optional<TurnSetup>> set_up_turn(std::shared_ptr<app::App> shared_app, roster::Job job,
                                           CancellationToken cancel) {
  // `shared_app` lives in the coroutine's frame, so this reference stays valid across each wait
  // below.
  app::App& app = *shared_app;
  TurnSetup setup;
  setup.app = shared_app;
  setup.cancel = cancel;
  auto bot = roster::find_bot(app, job.bot_id);
  if (!bot) co_return std::nullopt;
  setup.bot = std::move(*bot);
  auto chat = roster::find_chat(app, job.chat_id);
  if (!chat) co_return std::nullopt;
  // The id names the bot's working and memory folders: one that could
  // leave them (a record written to the store by hand) gets no turn.
  if (!is_safe_bot_id(setup.bot.id)) {
    log::warn(turn_log_target, kUnsafeBotId, {{"bot", setup.bot.id}});
    co_return std::nullopt;
  }
  // A job with no trigger message leaves the anchor absent, not an empty id.
  if (!job.trigger_message_id.empty()) setup.anchor_message_id = job.trigger_message_id;

  if (job.routine_id) {
    setup.routine = roster::find_routine(app, *job.routine_id);
    if (!setup.routine) co_return std::nullopt;
    chat::NoticeBody notice{routine_notice_text(setup.routine->name), setup.routine->id};
    // Built before the blocking work because its id becomes the turn's anchor below, whether or
    // not the store takes the message.
    const chat::Message message =
        roster::new_message(chat->meta.id, chat::SystemAuthor{}, std::move(notice), app.clock);
    // The lambda may capture locals by reference because the coroutine waits here until it has
    // run.
    co_await run_blocking([&] {
      (void)roster::set_routine_last_run(app, setup.routine->id);
      (void)roster::store_message(app, message, true);  // logged; the turn runs without its notice
    });
    // Replaces the trigger message set above: in a routine run the notice is the anchor.
    setup.anchor_message_id = message.id;
  }

  co_await check_model_catalog(app, setup.bot);

  // A thinking text that names no level runs with none: the model's default.
  const std::optional<models::ThinkingLevel> thinking = credentials::parse_bot_thinking_level(setup.bot.thinking);
  // Trimmed the same way as in check_model_catalog, so the model checked there is the one asked
  // for here.
  const std::string model(text::trim_unicode(setup.bot.model.value_or(std::string())));
  auto provider = credentials::credentials_service(app).build_model_provider(app, setup.bot.provider, model, thinking);
  if (!provider) {
    // The name is taken out under the credentials lock, which is released before the notice is
    // written.
    const std::string provider_name = app.credentials.record.with_lock([&](const credentials::Credentials& credentials) {
      return credentials::credentials_service(app).provider_display_name(credentials, setup.bot.provider);
    });
    co_await run_blocking([&] {
      (void)roster::post_system_notice(app, chat->meta.id,
                                       provider_notice_text(setup.bot.name, provider.error().message(), provider_name));
    });
    co_return std::nullopt;
  }
  setup.provider = std::move(*provider);

  // The first copy dates from before the notice and the waits, during which the chat may have
  // changed or gone.
  chat = roster::find_chat(app, job.chat_id);
  if (!chat) co_return std::nullopt;
  setup.chat = std::move(*chat);
  if (auto folder = bot_workspace_dir(setup.bot, app.home, user_home_folder(app))) {
    // Set before the folder is made, so it holds the path even when making it fails.
    setup.working_folder = *folder;
    create_working_folder(*folder);
  }
  const auto model_info = setup.provider->model_info();
  // Without model info the window is 0 and the model is the bot's own trimmed text.
  setup.context_window = model_info ? model_info->context_window : 0;
  setup.model = model_info ? model_info->id : model;

  // Any kind but a group gets both ends of one channel; in a group both stay empty, so readers
  // must test them first.
  if (setup.chat.meta.kind != group_kind) {
    auto [sender, receiver] = unbounded_channel<chat::Message>();
    setup.steering_queue = std::move(sender);
    setup.steering = std::make_shared<Receiver<chat::Message>>(std::move(receiver));
  }
  // Moved last, since the ids in `job` are read until here.
  setup.job = std::move(job);
  co_return setup;
}

}  // namespace zelto::turn
