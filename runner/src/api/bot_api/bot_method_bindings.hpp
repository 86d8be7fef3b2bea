// The bindings of BotApiSeams in this build: the App's job machinery, and
// for the neighbours this build does not hold yet only what a build without
// them can do.
#pragma once

#include <string_view>

#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::bot_api {

// Imports into the App's files folder (files::import_attachment_file).
class StoredFileImport final : public AttachmentImporter {
 public:
  Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) override;
};

// The App's job machinery: here or on the bot's Runner.
class AppJobDispatcher final : public JobDispatcher {
 public:
  Task<void> dispatch_job(std::shared_ptr<app::App> app, roster::Job job) override;
};

// The marketplace's templates, the files folder's import, the App's jobs, the bots' memory
// files, the routine services and requests to other Runners through the relay.
BotApiSeams default_bot_api_seams();

}  // namespace zelto::bot_api
