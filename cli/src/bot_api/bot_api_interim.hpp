// The bindings of BotApiSeams for the neighbours this build does not hold
// yet: each does only what a build without them can.
#pragma once

#include <string_view>

#include "cli/src/bot_api/bot_api_seams.hpp"

namespace zelto::bot_api {

// The same text as chats.send gives for attachments.
inline constexpr std::string_view attaching_unavailable_text = "Attaching files is not available yet";
inline constexpr std::string_view job_machinery_unbound_text = "no job machinery to run a job";

// A marketplace index without bot templates.
class NoBotTemplates final : public BotTemplateSource {
 public:
  Task<std::optional<TemplateChoice>> find_bot_template(app::App& app, std::string template_id) override;
};

// Refuses every file with attaching_unavailable_text.
class NoAttachmentImport final : public AttachmentImporter {
 public:
  Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) override;
};

// Logs the job it could not run (target zelto::local_api).
class LoggedJobDispatcher final : public JobDispatcher {
 public:
  Task<void> dispatch_job(std::shared_ptr<app::App> app, roster::Job job) override;
};

// Templates, attachments and jobs as above; no routine services, memory
// files or Runner requests (their methods are not registered).
BotApiSeams default_bot_api_seams();

}  // namespace zelto::bot_api
