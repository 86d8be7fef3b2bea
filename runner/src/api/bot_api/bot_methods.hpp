// bots.create, bots.update and bots.delete: the local API's bot methods.
// They change the roster here through the App and are never forwarded; a
// bot made from a marketplace template gets its routines and a first turn
// that sets it up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/bot_api/attachment_importer.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"
#include "runner/src/state/roster/bots.hpp"

namespace zelto::bot_api {

inline constexpr std::string_view bot_id_rule_text =
    "A bot id may hold only letters, digits, - and _, at most 64 of them";
inline constexpr std::string_view adding_template_routine_text = "adding a template's routine";

// What bots.create and bots.update work with besides the App and its job
// machinery.
struct BotMethodServices {
  std::shared_ptr<marketplace::BotTemplateSource> templates;
  std::shared_ptr<AttachmentImporter> attachments;
  // Adds a template's routines.
  std::shared_ptr<routines::RoutineServices> routines;
};

// This build's: the marketplace's templates, the files folder's import and
// the App's routine services.
BotMethodServices bot_method_services();

// "No bot {template_id} in the marketplace".
std::string no_template_text(std::string_view template_id);
// "{name} is not an image".
std::string not_an_image_text(std::string_view name);
// "Hi {name}, introduce yourself."
std::string default_greeting(std::string_view bot_name);

// The `avatar` member: missing keeps (no avatar for a new bot), null
// removes, an outgoing file is imported. The import must give an image (a
// copy of anything else is deleted again) and is shared with the other
// Devices when this Device holds the account key.
Result<roster::AvatarChange> read_avatar_param(app::App& app, const json::Value& params, AttachmentImporter& importer);

// {bot, chat_id}: the stored bot and its direct chat's id.
Task<Result<json::Value>> bots_create(std::shared_ptr<app::App> app, json::Value params,
                                      const BotMethodServices& services);
// {bot}: the bot after the change.
Result<json::Value> bots_update(app::App& app, const json::Value& params, AttachmentImporter& importer);
// null.
Result<json::Value> bots_delete(app::App& app, const json::Value& params);

// After a new bot from a template is stored: the template's routines,
// turned off (a failure is logged and skipped), then the greeting as the
// user's message in the bot's direct chat and a "turn" job carrying the
// set-up. Reports nothing.
// `plugins` are the template's plugins that the index lists.
Task<void> apply_bot_template_setup(std::shared_ptr<app::App> app, const BotMethodServices& services,
                                    roster::Bot bot, std::string chat_id, marketplace::BotTemplate from,
                                    std::vector<roster::SetupPlugin> plugins, std::optional<std::string> greeting);

// bots.create, bots.update and bots.delete over `services`.
std::vector<local_api::MethodEntry> bot_methods(BotMethodServices services = bot_method_services());

}  // namespace zelto::bot_api
