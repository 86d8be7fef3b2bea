// What the bot, bot memory and routine methods of the local API need of the
// Runner's neighbours: marketplace bot templates, importing a file as an
// attachment, dispatching a job, the routine services, the memory file of a
// bot hosted here and requests to another Runner. One small interface each;
// the methods take them together as BotApiSeams.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::bot_api {

// A routine that a bot template brings.
struct TemplateRoutine {
  std::string name;
  std::string schedule;
  std::string prompt;
};

// A bot template of the marketplace index, as far as a new bot uses it.
struct BotTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::string symbol_name;
  std::string accent;
  std::vector<std::string> plugins;
  std::vector<TemplateRoutine> routines;
  std::vector<std::string> memory;
};

// A template found in the index, with the index's plugins (id, name and
// description of each, in index order).
struct TemplateChoice {
  BotTemplate bot_template;
  std::vector<roster::SetupPlugin> index_plugins;
};

class BotTemplateSource {
 public:
  virtual ~BotTemplateSource() = default;
  // Checks for a fresher index first (a failed check is only logged), then
  // looks the template up by id; none when the index has no such template.
  virtual Task<std::optional<TemplateChoice>> find_bot_template(app::App& app, std::string template_id) = 0;
};

class AttachmentImporter {
 public:
  virtual ~AttachmentImporter() = default;
  // Copies the file into the data folder's `files` folder as an attachment
  // (id, name, MIME type, size, image size), or fails with the text the
  // client sees.
  virtual Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) = 0;
};

class JobDispatcher {
 public:
  virtual ~JobDispatcher() = default;
  // Hands the job to the job machinery, which runs it on the bot's Runner;
  // returns once it is started there or sent.
  virtual Task<void> dispatch_job(std::shared_ptr<app::App> app, roster::Job job) = 0;
};

// routines.create and a template's routines.
struct NewRoutine {
  std::string bot_id;
  std::string name;
  std::string schedule;
  std::string prompt;
  // Only the bots' routines tool gives one.
  std::optional<std::string> check;
  bool enabled = true;
};

// routines.update's edit: each member present only when the key was given.
struct RoutineChange {
  std::optional<std::string> name;
  std::optional<std::string> schedule;
  std::optional<std::string> prompt;
  // Only the bots' routines tool gives one; an empty check removes it.
  std::optional<std::string> check;
};

class RoutineServices {
 public:
  virtual ~RoutineServices() = default;
  // Cleans and checks the routine (its texts are the client's failures),
  // adds it without a check and commits the roster change.
  virtual Result<roster::Routine> create_routine(app::App& app, const NewRoutine& routine) = 0;
  // "Unknown routine", a name taken, a schedule refused, or "Pass a new
  // name, schedule, prompt, or check." when nothing is left to change.
  virtual Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                               const RoutineChange& change) = 0;
  // "Unknown routine" when there is none.
  virtual Status delete_routine_for_request(app::App& app, std::string_view routine_id) = 0;
  // Starts a run now as a job in the bot's direct chat: "Unknown routine",
  // "{name} is running right now." or the start's failure.
  virtual Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) = 0;
};

class BotMemoryFiles {
 public:
  virtual ~BotMemoryFiles() = default;
  // The snapshot of the memory of a bot hosted here: an object with path,
  // index {text, hash, lines, bytes, truncated, max_lines, max_bytes},
  // topics and logs. Both calls block: callers run them off the reactor.
  virtual Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) = 0;
  // Replaces the whole MEMORY.md (secrets redacted) when `expected_hash`,
  // if given, is the hash of its current content; answers {hash}.
  virtual Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                                std::optional<std::string> expected_hash) = 0;
};

class RunnerRequests {
 public:
  virtual ~RunnerRequests() = default;
  // Sends the verb and body to that Runner as a signed request through the
  // relay and waits at most `limit` for its response: its body, or the
  // failure text (the other Runner's error, offline, no relay, no keys…).
  virtual Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id,
                                                                std::string verb, json::Value body,
                                                                std::chrono::seconds limit) = 0;
};

// Shared by every handler registered with them. The bot methods use
// templates, attachments, jobs and routines (for a template's routines);
// the memory methods memory and runners; the routine methods routines.
struct BotApiSeams {
  std::shared_ptr<BotTemplateSource> templates;
  std::shared_ptr<AttachmentImporter> attachments;
  std::shared_ptr<JobDispatcher> jobs;
  std::shared_ptr<RoutineServices> routines;
  std::shared_ptr<BotMemoryFiles> memory;
  std::shared_ptr<RunnerRequests> runners;
};

}  // namespace zelto::bot_api
