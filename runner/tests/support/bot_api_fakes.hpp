// Recording fakes of what the bot API's methods work with besides the App
// (the marketplace's templates, the attachment import, the routine
// services, the bots' memory files and the other Runners) and a fixture
// that calls its methods on an App with this Device ("zulu", os linux) and
// a Device "Phone" (os ios, id "dev-ios") in the roster.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/support/test_loop.hpp"
#include "runner/src/api/bot_api/attachment_importer.hpp"
#include "runner/src/api/bot_api/bot_memory_files.hpp"
#include "runner/src/api/bot_api/bot_methods.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/pass_through_memory_writer.hpp"

namespace zelto::testing {

class FakeBotTemplates final : public marketplace::BotTemplateSource {
 public:
  Task<std::optional<marketplace::TemplateChoice>> find_bot_template(app::App& app, std::string template_id) override;

  // The one template the index holds.
  std::optional<marketplace::TemplateChoice> held;
  std::vector<std::string> asked;
};

// Copies the file into files/{id} ("att-{n}" when it names none); the MIME
// type is the given one, else "application/pdf" for ".pdf" names and
// "image/png" for any other.
class FakeAttachmentImport final : public bot_api::AttachmentImporter {
 public:
  Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) override;

  std::vector<chat::OutgoingFile> imported;
};

// The App's own routine services with every call recorded; a name in
// `refused` fails creation with its text, for a failure a test must force.
class RecordedRoutineServices final : public routines::RoutineServices {
 public:
  Result<roster::Routine> create_routine(app::App& app, const routines::NewRoutine& routine) override;
  Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                       const routines::RoutineChange& change) override;
  Status delete_routine_for_request(app::App& app, std::string_view routine_id) override;
  Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) override;

  std::map<std::string, std::string> refused;
  std::vector<routines::NewRoutine> created;
  std::vector<routines::RoutineChange> edits;
  std::vector<std::string> runs;

 private:
  routines::AppRoutineServices app_services_;
};

// The bot's MEMORY.md in {home}/workspaces/{bot id}, read and written with
// the memory library (the writer passes the text through).
class FakeBotMemoryFiles final : public bot_api::BotMemoryFiles {
 public:
  Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) override;
  Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                        std::optional<std::string> expected_hash) override;

  static std::filesystem::path workspace(const app::App& app, std::string_view bot_id);
  PassThroughMemoryWriter writer;
};

struct RunnerRequest {
  std::string runner_id;
  std::string verb;
  std::string body;  // compact JSON
  std::chrono::seconds limit{0};
};

// Answers every request with `answer`.
class FakeRunnerRequests final : public requests::RunnerRequests {
 public:
  Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id, std::string verb,
                                                        json::Value body, std::chrono::seconds limit) override;

  Result<json::Value> answer = json::Value(json::Object());
  std::vector<RunnerRequest> sent;
};

// The member's compact JSON, or "absent" (also when `object` is no object).
std::string member_json(const json::Value& object, std::string_view key);

class BotApiFixture {
 public:
  // Holds every bot API method with the fakes below; the jobs they
  // dispatch run through the App's job machinery on the fixture's turns.
  BotApiFixture();

  // The outcome as a reply carries it: the result's compact JSON, or
  // "error: {message}".
  std::string call(std::string method, std::string_view params_json = "{}");
  // The result of a call that must succeed.
  json::Value result(std::string method, std::string_view params_json);

  // Before the loop: the loop's end unwinds the tasks still waiting on it
  // while the App and its clock are there.
  AppFixture app_fixture;
  TestLoop loop;
  app::App& app() { return app_fixture.app(); }
  std::string device_id;
  std::shared_ptr<FakeBotTemplates> templates = std::make_shared<FakeBotTemplates>();
  std::shared_ptr<FakeAttachmentImport> attachments = std::make_shared<FakeAttachmentImport>();
  std::shared_ptr<RecordedRoutineServices> routines = std::make_shared<RecordedRoutineServices>();
  std::shared_ptr<FakeBotMemoryFiles> memory = std::make_shared<FakeBotMemoryFiles>();
  std::shared_ptr<FakeRunnerRequests> runners = std::make_shared<FakeRunnerRequests>();
  bot_api::BotMethodServices services() const;
  local_api::MethodRegistry methods;
};

}  // namespace zelto::testing
