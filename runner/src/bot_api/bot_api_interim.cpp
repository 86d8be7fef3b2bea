/*
 * Supplies the default bindings of the bot API's seams. Template lookups find nothing and
 * attachment imports fail with a fixed text, while jobs and routines go to real implementations.
 */
#include "runner/src/bot_api/bot_api_interim.hpp"

#include "runner/src/app/jobs.hpp"
#include "runner/src/routines/routine_operations.hpp"

namespace zelto::bot_api {

Task<std::optional<TemplateChoice>> NoBotTemplates::find_bot_template(app::App&, std::string) {
  co_return std::nullopt;
}

Result<chat::Attachment> NoAttachmentImport::import_attachment_file(app::App&, const chat::OutgoingFile&) {
  return fail(std::string(attaching_unavailable_text));
}

// The coroutine takes the App by shared pointer and passes that ownership on, so the App stays
// alive while the job is dispatched.
Task<void> AppJobDispatcher::dispatch_job(std::shared_ptr<app::App> app, roster::Job job) {
  co_await app::dispatch_job(std::move(app), std::move(job));
}

BotApiSeams default_bot_api_seams() {
  BotApiSeams seams;
  seams.templates = std::make_shared<NoBotTemplates>();
  seams.attachments = std::make_shared<NoAttachmentImport>();
  seams.jobs = std::make_shared<AppJobDispatcher>();
  seams.routines = std::make_shared<routines::AppRoutineServices>();
  return seams;
}

}  // namespace zelto::bot_api
