/*
 * Binds the bot API's interfaces to the modules that do the work: an import goes to the files
 * module with the App's home folder, a job to the jobs module. The default seams join these with
 * the template, memory, request and routine bindings.
 */
#include "runner/src/api/bot_api/bot_method_bindings.hpp"

#include "runner/src/api/bot_api/bot_memory_bindings.hpp"
#include "runner/src/api/device_requests/device_requests.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/files/attachment_import.hpp"

namespace zelto::bot_api {

Result<chat::Attachment> StoredFileImport::import_attachment_file(app::App& app, const chat::OutgoingFile& file) {
  return files::import_attachment_file(app.home, file);
}

// The task ends only when the jobs module's own dispatch has ended, so awaiting it waits for that
// too.
Task<void> AppJobDispatcher::dispatch_job(std::shared_ptr<app::App> app, roster::Job job) {
  co_await jobs::dispatch_job(std::move(app), std::move(job));
}

// Makes new service objects on each call. Memory, runners and routines are set as well, so the
// result also meets the needs of the memory and routine registrations.
BotApiSeams default_bot_api_seams() {
  BotApiSeams seams;
  seams.templates = std::make_shared<marketplace::MarketplaceBotTemplates>();
  seams.attachments = std::make_shared<StoredFileImport>();
  seams.jobs = std::make_shared<AppJobDispatcher>();
  seams.memory = std::make_shared<AppBotMemoryFiles>();
  seams.runners = std::make_shared<device_requests::RelayRunnerRequests>();
  seams.routines = std::make_shared<routines::AppRoutineServices>();
  return seams;
}

}  // namespace zelto::bot_api
