/*
 * Creates, changes and deletes bots in the roster. Creation gathers a bot from the params, falling
 * back on a marketplace template and then on fixed values, and stores it together with its chat.
 * For a template it goes on to add routines and to post a greeting that starts the bot's first
 * turn. The params are checked before the roster is written, so a refused call adds no bot; once
 * the bot is stored, a routine or greeting that fails does not fail the call.
 */
#include "runner/src/api/bot_api/bot_methods.hpp"

#include <filesystem>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/review/review_labels.hpp"
#include "runner/src/bots/runner_tools/bot_model_choice.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"

namespace zelto::bot_api {
namespace {

using api_params::find_param;
using api_params::optional_string_param;
using api_params::require_string_param;

constexpr std::string_view log_target = "zelto::local_api";
constexpr std::string_view no_routine_services_text = "no routine services to add a routine";

std::string text_or(const json::Value& params, std::string_view key, std::string fallback) {
  return optional_string_param(params, key).value_or(std::move(fallback));
}

// Stores the greeting as the user's message (message.added) and starts
// the bot's first turn on it.
Task<void> post_template_greeting(std::shared_ptr<app::App> app, std::string chat_id,
                                  std::string bot_id, std::string greeting, roster::TemplateSetup setup) {
  chat::TextBody body;
  body.text = std::string(text::trim_unicode(greeting));
  const chat::Message message = roster::new_message(std::move(chat_id), chat::YouAuthor{}, chat::Body(std::move(body)),
                                                 app::clock(*app));
  // A greeting the store refused starts no turn (store_message logged it).
  if (!co_await run_blocking([&] { return roster::store_message(*app, message, true).ok(); })) co_return;
  // The chat id is read back from the message because the parameter was moved into it. The job
  // names the message by id, which is why the message is stored before the turn is dispatched.
  roster::Job job = jobs::new_turn_job(*app, message.chat_id, std::move(bot_id), message.id);
  job.setup = std::move(setup);
  co_await jobs::dispatch_job(std::move(app), std::move(job));
}

// A new provider must be one this Runner has, as the bot's turns would
// otherwise fail on every message. A bot that runs on another Runner is
// left unchecked: only that Runner knows its providers.
Status check_updated_provider(app::App& app, std::string_view bot_id, const json::Value& params) {
  const std::optional<std::string> provider = optional_string_param(params, "provider");
  if (!provider) return ok_status();
  const std::optional<roster::Bot> bot = roster::find_bot(app, bot_id);
  if (!bot) return ok_status();  // update_bot answers "Unknown bot"
  // A runner_id in the same params wins over the stored one: a bot being moved to this Runner has
  // its new provider checked here, and one being moved away does not.
  const std::string runner_id = optional_string_param(params, "runner_id").value_or(bot->runner_id);
  // The Device id is optional, and an absent one is unequal to every string, so without a machine
  // record the check is skipped.
  if (runner_id != identity::this_device_id(app)) return ok_status();
  return runner_tools::check_provider_id(app, *provider);
}

}  // namespace

// The services are given by position, so their order must match BotMethodServices.
BotMethodServices bot_method_services() {
  return {std::make_shared<marketplace::MarketplaceBotTemplates>(), std::make_shared<StoredFileImport>(),
          std::make_shared<routines::AppRoutineServices>()};
}

std::string no_template_text(std::string_view template_id) {
  return "No bot " + std::string(template_id) + " in the marketplace";
}

std::string not_an_image_text(std::string_view name) { return std::string(name) + " is not an image"; }

std::string default_greeting(std::string_view bot_name) {
  return "Hi " + std::string(bot_name) + ", introduce yourself.";
}

// Tells three cases apart: no `avatar` keeps the present one, null removes it, and any other value
// must read as an outgoing file. The MIME type is known only from the imported attachment, so the
// file is copied in first and judged afterwards.
Result<roster::AvatarChange> read_avatar_param(app::App& app, const json::Value& params, AttachmentImporter& importer) {
  const json::Value* value = find_param(params, "avatar");
  if (value == nullptr) return roster::AvatarChange(roster::KeepAvatar{});
  if (value->is_null()) return roster::AvatarChange(roster::RemoveAvatar{});
  const chat::OutgoingFile file = ZELTO_TRY(chat::read_outgoing_file_value(*value));
  chat::Attachment attachment = ZELTO_TRY(importer.import_attachment_file(app, file));
  // The prefix is compared byte for byte: "image/png" passes, "application/pdf" does not.
  if (!attachment.mime.starts_with("image/")) {
    // The refused file is already in the files folder and nothing will refer to it, so it is
    // deleted. This is best effort: a path that cannot be formed or a failed removal is passed
    // over, and the client still gets the text about the image.
    if (auto path = relay_link::attachment_file_path(app::home(app), attachment.id); path.ok()) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
    return fail(not_an_image_text(attachment.name));
  }
  // A failed upload ends the call before a change is returned, so both callers stop without
  // writing the bot.
  ZELTO_TRY_STATUS(relay_link::upload_attachment(app, std::nullopt, attachment.id));
  return roster::AvatarChange(std::move(attachment));
}

// `services` is borrowed and must live until the task has finished, while the app is held through
// the shared pointer. The id and the name are checked before the avatar is read, so a call refused
// for either imports no file.
Task<Result<json::Value>> bots_create(std::shared_ptr<app::App> shared_app, json::Value params,
                                      const BotMethodServices& services) {
  app::App& app = *shared_app;
  // Stays empty when no template was asked for; that later decides whether the template steps run
  // at all.
  std::optional<marketplace::TemplateChoice> choice;
  std::vector<roster::SetupPlugin> plugins;
  if (const auto template_id = optional_string_param(params, "template_id")) {
    choice = co_await services.templates->find_bot_template(app, *template_id);
    if (!choice) co_return fail(no_template_text(*template_id));
    // Collected before the bot exists, from the template's own plugin list and the index entries
    // found with it; used only after the bot is stored.
    plugins = roster::collect_setup_plugins<roster::SetupPlugin>(choice->bot_template.plugins, choice->index_plugins);
  }
  // Points into `choice`, so the template must stay in place until the last fallback below has
  // been read.
  const marketplace::BotTemplate* from = choice ? &choice->bot_template : nullptr;

  roster::Bot bot;
  // A given id names the bot's folder, so the empty string is refused too.
  if (const json::Value* id = find_param(params, "id"); id != nullptr && id->is_string()) {
    // The id has to pass the folder rule before it is taken over. An id that is not a string
    // counts as not given, and the bot goes to add_bot with its default id.
    if (!turn::is_safe_bot_id(id->as_string())) co_return fail(std::string(bot_id_rule_text));
    bot.id = id->as_string();
  }
  // The params win over the template: "Scout" with a template named "Writer" gives "Scout", the
  // template alone gives "Writer", and with neither the call fails.
  if (auto name = optional_string_param(params, "name")) {
    bot.name = std::move(*name);
  } else if (from != nullptr) {
    bot.name = from->name;
  } else {
    co_return fail("missing name");
  }
  // Checks the name from either source, so a template's name can be refused as well.
  if (auto refused = review::refused_bot_name(bot.name)) co_return fail(std::move(*refused));
  // For these three fields a param comes first, then the template's value, then a fixed one. A bot
  // without a template and without an accent gets "indigo".
  bot.description = text_or(params, "description", from ? from->description : std::string());
  bot.symbol_name = text_or(params, "symbol_name", from ? from->symbol_name : std::string("sparkles"));
  bot.accent = text_or(params, "accent", from ? from->accent : std::string("indigo"));
  ZELTO_CO_TRY(roster::AvatarChange avatar, read_avatar_param(app, params, *services.attachments));
  // Keeping and removing mean the same for a new bot: without an imported attachment the avatar
  // stays at its default.
  if (auto* attachment = std::get_if<chat::Attachment>(&avatar)) bot.avatar = std::move(*attachment);
  ZELTO_CO_TRY(bot.runner_id, require_string_param(params, "runner_id"));
  bot.provider = text_or(params, "provider", "deepseek");
  // Model, thinking and workdir stay unset when missing, where provider and instructions get a
  // value.
  bot.model = optional_string_param(params, "model");
  bot.thinking = optional_string_param(params, "thinking");
  bot.instructions = text_or(params, "instructions", "");
  bot.workdir = optional_string_param(params, "workdir");

  // `bot` is moved into the store call, so what follows must use the stored bot it returns. A
  // failure leaves here, before any template step.
  ZELTO_CO_TRY(auto added, co_await run_blocking([&] {
    return roster::add_bot(app, std::move(bot), optional_string_param(params, "chat_id"));
  }));
  auto& [stored, chat] = added;
  // The answer is written before the template steps but returned only after they have been
  // awaited, so a template bot's client waits for those too.
  json::Object answer;
  answer.set("bot", roster::write_bot_value(stored));
  answer.set("chat_id", chat.meta.id);
  if (choice) {
    std::optional<std::string> greeting = optional_string_param(params, "greeting");
    // The template is moved out of `choice` here, so `from` must not be read from this point on.
    co_await apply_bot_template_setup(shared_app, services, stored, chat.meta.id, std::move(choice->bot_template),
                                      std::move(plugins), std::move(greeting));
  }
  co_return json::Value(std::move(answer));
}

Result<json::Value> bots_update(app::App& app, const json::Value& params, AttachmentImporter& importer) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  const roster::AvatarChange avatar = ZELTO_TRY(read_avatar_param(app, params, importer));
  // Takes the place of the members when the params are not an object. It is static so that the
  // reference below stays valid without building an empty object per call.
  static const json::Object no_members;
  const json::Object& members = params.is_object() ? params.as_object() : no_members;
  // Runs ahead of update_bot, so a refused provider leaves the stored bot as it was.
  ZELTO_TRY_STATUS(check_updated_provider(app, id, params));
  // The avatar goes in separately because its param has already become an imported attachment or a
  // keep or remove; the other changes are passed as raw members.
  const roster::Bot bot = ZELTO_TRY(roster::update_bot(app, id, avatar, members));
  json::Object answer;
  answer.set("bot", roster::write_bot_value(bot));
  return json::Value(std::move(answer));
}

// Answers null on success; a missing id or a refused deletion is returned as the error.
Result<json::Value> bots_delete(app::App& app, const json::Value& params) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  ZELTO_TRY_STATUS(roster::delete_bot(app, id));
  return json::Value();
}

// Owns its arguments except `services`, which must outlive the task. It collects what the template
// brings, then passes the collection to the greeting, whose job carries it into the first turn.
Task<void> apply_bot_template_setup(std::shared_ptr<app::App> app, const BotMethodServices& services,
                                    roster::Bot bot, std::string chat_id, marketplace::BotTemplate from,
                                    std::vector<roster::SetupPlugin> plugins, std::optional<std::string> greeting) {
  roster::TemplateSetup setup;
  setup.template_name = from.name;
  setup.plugins = std::move(plugins);
  setup.memory = from.memory;
  for (const marketplace::RoutineTemplate& routine : from.routines) {
    const routines::NewRoutine draft{bot.id, routine.name, routine.schedule, routine.prompt, std::nullopt, false};
    // Missing services are turned into an ordinary failure, so they take the same path as a
    // refused routine: log and go on. If one of three routines fails, the setup names the other
    // two, and plugins, memory and greeting are still applied.
    auto created = services.routines ? services.routines->create_routine(*app, draft)
                                  : Result<roster::Routine>(fail(std::string(no_routine_services_text)));
    if (!created.ok()) {
      log::warn(log_target, adding_template_routine_text,
                {{"bot_id", bot.id}, {"routine", routine.name}, {"error", created.error()}});
      continue;
    }
    // Takes the name from the created routine and not from the template, so the setup lists what
    // was really added.
    setup.routines.push_back(created->name);
  }
  // A greeting that is missing, empty or only white space is replaced: for a bot named "Scout" the
  // text becomes "Hi Scout, introduce yourself." Any other greeting is passed on as given and
  // trimmed when the message is made.
  const bool blank = !greeting || text::trim_unicode(*greeting).empty();
  std::string text = blank ? default_greeting(bot.name) : std::move(*greeting);
  co_await post_template_greeting(std::move(app), std::move(chat_id), bot.id, std::move(text), std::move(setup));
}

std::vector<local_api::MethodEntry> bot_methods(BotMethodServices services) {
  // Moved into one shared object, so the create and update handlers use the same services, and
  // these live as long as an entry or a running call holds them.
  auto shared = std::make_shared<const BotMethodServices>(std::move(services));
  // Each handler holds a copy of the services until it has finished. Work
  // that writes the store or a file runs on the blocking pool; it borrows
  // the handler's frame, which waits for it.
  return {
      {"bots.create",
       [shared](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
         const std::shared_ptr<const BotMethodServices> own = shared;
         co_return co_await bots_create(std::move(call.app), std::move(call.params), *own);
       }},
      {"bots.update",
       [shared](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
         const std::shared_ptr<const BotMethodServices> own = shared;
         // bots_update works with plain references, so the app, the params and the importer must
         // all stay held by this frame until the pool has finished.
         co_return co_await run_blocking([&] { return bots_update(*call.app, call.params, *own->attachments); });
       }},
      {"bots.delete", local_api::blocking_method(bots_delete)},
  };
}

}  // namespace zelto::bot_api
