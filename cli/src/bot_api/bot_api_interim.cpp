/*
 * Fills three members of BotApiSeams with bindings that answer at once and never touch the app: a
 * template lookup that finds nothing, a file import that fails with a fixed text, and a dispatch
 * that logs a warning and drops the job.
 */
#include "cli/src/bot_api/bot_api_interim.hpp"

#include "agent/src/base/log.hpp"

namespace zelto::bot_api {

Task<std::optional<TemplateChoice>> NoBotTemplates::find_bot_template(app::App&, std::string) {
  co_return std::nullopt;
}

Result<chat::Attachment> NoAttachmentImport::import_attachment_file(app::App&, const chat::OutgoingFile&) {
  return fail(std::string(attaching_unavailable_text));
}

Task<void> LoggedJobDispatcher::dispatch_job(std::shared_ptr<app::App>, roster::Job job) {
  log::warn("zelto::local_api", job_machinery_unbound_text,
            {{"job_id", job.id}, {"kind", job.kind}, {"bot_id", job.bot_id}});
  co_return;
}

BotApiSeams default_bot_api_seams() {
  BotApiSeams seams;
  seams.templates = std::make_shared<NoBotTemplates>();
  seams.attachments = std::make_shared<NoAttachmentImport>();
  seams.jobs = std::make_shared<LoggedJobDispatcher>();
  return seams;
}

}  // namespace zelto::bot_api
