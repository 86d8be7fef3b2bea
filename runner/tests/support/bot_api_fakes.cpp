/*
 * Stands in for the services behind the bot API and runs its methods on a test App. The fakes note
 * what they were asked before they answer, so a test can check refused or unmatched calls too. The
 * fixture registers the methods with the same shared fakes it exposes, then `call` parses the
 * parameters, dispatches on the test loop and turns the outcome into text, which `result` parses
 * back.
 */
#include "runner/tests/support/bot_api_fakes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/api/bot_api/auto_review_method.hpp"
#include "runner/src/api/bot_api/bot_memory_methods.hpp"
#include "runner/src/api/bot_api/routine_methods.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::testing {

Task<std::optional<marketplace::TemplateChoice>> FakeBotTemplates::find_bot_template(app::App&,
                                                                                  std::string template_id) {
  asked.push_back(template_id);
  // Returns a copy, so `held` answers again on later lookups. With nothing held, or another id
  // asked for, the answer is nullopt.
  if (held && held->bot_template.id == template_id) co_return held;
  co_return std::nullopt;
}

Result<chat::Attachment> FakeAttachmentImport::import_attachment_file(app::App& app, const chat::OutgoingFile& file) {
  imported.push_back(file);
  chat::Attachment attachment;
  // The file is already in `imported`, so the number counts it: the first import without an id is
  // "att-1", and one that follows two imports with ids is "att-3".
  attachment.id = file.id.value_or("att-" + std::to_string(imported.size()));
  attachment.name = file.name.value_or(std::filesystem::path(file.path).filename().string());
  // The ending is taken from the path, not from the given name, and is matched by case: "a.PDF"
  // counts as an image.
  attachment.mime = file.mime.value_or(file.path.ends_with(".pdf") ? "application/pdf" : "image/png");
  const std::filesystem::path folder = data_folder::files_folder_path(app.home);
  std::filesystem::create_directories(folder);
  // Importing an id a second time replaces the earlier copy; without the option the copy would
  // throw.
  std::filesystem::copy_file(file.path, folder / attachment.id, std::filesystem::copy_options::overwrite_existing);
  attachment.size = std::filesystem::file_size(folder / attachment.id);
  return attachment;
}

Result<roster::Routine> RecordedRoutineServices::create_routine(app::App& app, const routines::NewRoutine& routine) {
  created.push_back(routine);
  // Matched on the routine's name. A refused creation is already in `created` but never reaches
  // the App's services, so no routine comes of it.
  if (const auto found = refused.find(routine.name); found != refused.end()) return fail(found->second);
  return app_services_.create_routine(app, routine);
}

Result<roster::Routine> RecordedRoutineServices::edit_routine(app::App& app, std::string_view routine_id,
                                                              const routines::RoutineChange& change) {
  edits.push_back(change);
  return app_services_.edit_routine(app, routine_id, change);
}

Status RecordedRoutineServices::delete_routine_for_request(app::App& app, std::string_view routine_id) {
  return app_services_.delete_routine_for_request(app, routine_id);
}

// A plain function that hands on the inner task, not a coroutine: the run is recorded at the call
// itself, even if the task is never awaited. The id is copied into `runs` before it is moved away.
Task<Status> RecordedRoutineServices::run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) {
  runs.push_back(routine_id);
  return app_services_.run_routine_now(std::move(app), std::move(routine_id));
}

// Reading and editing both go through this path, so an edit shows up in the next read.
std::filesystem::path FakeBotMemoryFiles::workspace(const app::App& app, std::string_view bot_id) {
  return app.home / "workspaces" / std::string(bot_id);
}

Result<json::Value> FakeBotMemoryFiles::serve_memory_read(app::App& app, const roster::Bot& bot) {
  const std::filesystem::path folder = workspace(app, bot.id);
  const memory::MemoryFile file = memory::read_bot_memory(folder);
  json::Object snapshot;
  snapshot.set("path", memory::memory_md_path(folder).string());
  snapshot.set("text", file.text);
  // A test can hand this hash back as `expected_hash` to serve_memory_edit.
  snapshot.set("hash", memory::memory_md_hash(folder));
  snapshot.set("lines", static_cast<std::int64_t>(file.lines));
  snapshot.set("bytes", static_cast<std::int64_t>(file.bytes));
  snapshot.set("truncated", file.truncated);
  snapshot.set("topics", json::Value(json::Array()));
  snapshot.set("logs", json::Value(json::Array()));
  // A key the method sets itself: the method's value must win.
  snapshot.set("here", "from the snapshot");
  return json::Value(std::move(snapshot));
}

Result<json::Value> FakeBotMemoryFiles::serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                                          std::optional<std::string> expected_hash) {
  const std::filesystem::path folder = workspace(app, bot.id);
  // A bot that has never had a workspace gets its folder here, before the write.
  std::filesystem::create_directories(folder);
  // This view points into `expected_hash`, which as a by-value parameter outlives the write. Left
  // empty, it says the caller expects no particular hash.
  std::optional<std::string_view> expected;
  if (expected_hash) expected = *expected_hash;
  auto written = memory::write_bot_memory_file(app.memory_files, writer, folder, text, expected);
  if (!written.ok()) return fail(written.error().message);
  json::Object answer;
  answer.set("hash", *written);
  return json::Value(std::move(answer));
}

Task<Result<json::Value>> FakeRunnerRequests::request_runner_with_timeout(app::App&, std::string runner_id,
                                                                          std::string verb, json::Value body,
                                                                          std::chrono::seconds limit) {
  // The limit is only recorded, never waited for. The body is kept as compact text so that tests
  // can compare it with a string.
  sent.push_back(RunnerRequest{std::move(runner_id), std::move(verb), json::write_compact(body), limit});
  co_return answer;
}

// A member that is null gives "null", so it can be told from a missing one: for {"a":null}, "a"
// gives "null" and "b" gives "absent". String members keep their quotes.
std::string member_json(const json::Value& object, std::string_view key) {
  const json::Value* found = object.is_object() ? object.find(key) : nullptr;
  return found ? json::write_compact(*found) : "absent";
}

BotApiFixture::BotApiFixture() {
  app_fixture.give_machine_record();
  // Read after the machine record is given, and used for the "zulu" entry, so that the roster's
  // device is the App's own.
  device_id = app_fixture.device_id();
  app_fixture.add_device(AppFixture::sample_device(device_id, "zulu"));
  roster::Device phone = AppFixture::sample_device("dev-ios", "Phone");
  phone.os = "ios";
  app_fixture.add_device(phone);
  methods.add(bot_api::bot_methods(services()));
  methods.add(bot_api::bot_memory_methods(memory, runners));
  methods.add(bot_api::routine_methods(routines));
  methods.add(bot_api::auto_review_methods());
}

bot_api::BotMethodServices BotApiFixture::services() const {
  return bot_api::BotMethodServices{templates, attachments, routines};
}

std::string BotApiFixture::call(std::string method, std::string_view params_json) {
  auto params = json::parse(params_json);
  EXPECT_TRUE(params.ok()) << params_json;
  local_api::MethodCall request{app_fixture.shared_app(), std::move(*params), std::move(method)};
  const local_api::MethodOutcome outcome = loop.run(local_api::dispatch_api_request(methods, std::move(request)));
  // The prefix cannot be mistaken for a result, since no JSON text starts with "e".
  if (!outcome) return "error: " + outcome.error().message();
  return json::write_compact(outcome.value());
}

// Goes through the reply text and back, so a test sees what JSON carries. An error fails the test
// without stopping it; its text does not parse, so a default Value comes back.
json::Value BotApiFixture::result(std::string method, std::string_view params_json) {
  const std::string text = call(std::move(method), params_json);
  EXPECT_FALSE(text.starts_with("error: ")) << text;
  auto value = json::parse(text);
  return value.ok() ? std::move(*value) : json::Value();
}

}  // namespace zelto::testing
