/*
 * Gathers what the agent loop runs with. prepare_turn_input first tries to do all its reads in one
 * trip to the blocking pool; if a file must be fetched, a compaction is due or a routine's check
 * has to run, that trip stops early and the remaining steps follow one by one. begun_noted tells
 * the two paths apart, since last_reads sets it as its final act. Both paths end in assemble,
 * which joins the transcript and the notes, and then make the hooks. rebuild_turn_input goes
 * through assemble again with the notes already stored in the input.
 */
#include "runner/src/bots/turn/turn_input.hpp"

#include <boost/asio/this_coro.hpp>

#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "runner/src/bots/runner_tools/job_dispatcher.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/oversized_messages.hpp"
#include "runner/src/bots/turn/plugin_catalog.hpp"
#include "runner/src/bots/turn/pre_turn_compaction.hpp"
#include "runner/src/bots/turn/system_prompt.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_dependencies.hpp"
#include "runner/src/bots/turn/turn_hooks.hpp"
#include "runner/src/bots/turn/turn_notes.hpp"
#include "runner/src/bots/turn/turn_preparation.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"
#include "runner/src/bots/turn/turn_tools.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::turn {

namespace {

constexpr std::string_view command_kind = "command";

// The running program, whose folder commands find first on PATH.
std::filesystem::path running_executable() {
  // A link that can't be read gives an empty path instead of an exception.
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}

std::vector<std::uint64_t> positions(const std::vector<std::size_t>& boundaries) {
  return std::vector<std::uint64_t>(boundaries.begin(), boundaries.end());
}

// Reads the store, so callers run it on the blocking pool. Messages too large for the token budget
// of the context window are cut before the compaction check sees the context.
std::vector<agent::AgentMessage> build_context(app::App& app, const TurnSetup& setup,
                                               AttachmentFiles& attachment_files) {
  std::vector<agent::AgentMessage> context =
      build_transcript_context(app, attachment_files, setup.chat, setup.bot, setup.working_folder, kTurnWindow);
  cut_oversized_messages(context, message_token_budget(setup.context_window));
  return context;
}

// If the chat can't be found any more, the copy already in setup stays.
void read_chat_again(app::App& app, TurnSetup& setup) {
  if (auto chat = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*chat);
}

// Takes the context over and replaces messages and turn_starts together, because the positions are
// only right for the messages they were computed with.
void assemble(app::App& app, TurnInput& input, std::vector<agent::AgentMessage> context) {
  const TurnNotes notes{input.recent_chats_note, input.turn_prompt, input.setup_text};
  TurnMessages assembled = assemble_turn_messages(std::move(context), notes, app::clock(app));
  input.messages = std::move(assembled.messages);
  input.turn_starts = positions(assembled.boundaries);
}

}  // namespace

Task<TurnInput> prepare_turn_input(app::App& app, TurnSetup& setup, const TurnDependencies& dependencies) {
  AttachmentFiles& attachment_files = *dependencies.attachment_files;
  TurnInput input;
  std::optional<std::string> command_note;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto dispatch_job = runner_tools::background_job_dispatcher(setup.app, executor);
  const bool accepts_images = bot_model_accepts_images(app, setup.bot);
  std::vector<chat::Attachment> attachments;
  bool attachments_here = false;
  std::vector<PluginCatalogEntry> plugins;
  TurnTools turn_tools;
  std::vector<agent::AgentMessage> context;
  const agent::CompactionSettings compaction_settings = turn_compaction_settings(app);
  // The system prompt is passed as a view and the messages as a span, so this is called anew for
  // each use, after the prompt and tools are filled in and while the context is alive.
  const auto compaction_input = [&](std::span<const agent::AgentMessage> messages) {
    return PreTurnCompactionInput{setup.chat,  setup.bot,            messages,           input.system_prompt.view(),
                                  input.tools, setup.context_window, compaction_settings};
  };
  PreTurnCompaction compaction_due = PreTurnCompaction::none;
  // The chat and its transcript again, read from the store on the blocking pool.
  const auto read_again = [&] {
    read_chat_again(app, setup);
    return build_context(app, setup, attachment_files);
  };
  std::optional<std::string> check_prefix;
  // Taken once, before any waiting, so ages in the recent chats note count from here. The division
  // drops the rest: 1999 milliseconds give 1 second.
  const std::int64_t now = app::clock(app).wall_millis() / 1000;
  // The user's messages that came while the turn was waiting, the notes and
  // the turn's begun mark: the last reads before the model call.
  const auto last_reads = [&] {
    // A promotion changes the transcript, so the context built earlier is out of date and is read
    // again before the notes are made.
    if (promote_waiting_steering(app, setup.chat, setup.job)) context = read_again();
    input.recent_chats_note = build_recent_chats_note(app, setup.bot, setup.chat.meta.id, now);
    input.turn_prompt = choose_turn_prompt(app, setup.chat, setup.bot, setup.job, command_note, check_prefix);
    if (setup.job.setup) input.setup_text = build_template_greeting(app, *setup.job.setup);
    jobs::note_turn_begun(app, setup.job.id, setup.chat.meta.id, setup.bot.id);
    input.begun_noted = true;
  };
  // A turn with nothing to wait for before the model call (every file it
  // shows here, no compaction due, no routine's check to run) makes all its
  // reads in one trip to the blocking pool: each trip is a thread wake-up
  // each way. The transcript window is read once, together with the
  // attachments it shows.
  const bool waits_for_check = routine_check_to_run(setup.job, setup.routine);
  co_await run_blocking([&] {
    if (setup.job.kind == command_kind) command_note = build_command_ended_note(app, setup.job);
    if (auto memory = bot_memory_file(app::home(app), setup.bot, user_home_folder(app))) {
      input.memory_folder = std::move(*memory);
    }
    plugins = plugin_catalog_entries(app);
    // Needs the memory folder and the plugins from the lines above; the tool context below uses
    // both too.
    input.system_prompt =
        build_system_prompt(app, setup.chat, setup.bot, setup.job, input.memory_folder, setup.routine, plugins);
    const TurnToolContext tool_context{setup.chat.meta.id,  setup.bot,           setup.job,
                                       setup.working_folder, input.memory_folder, setup.routine.has_value(),
                                       !plugins.empty()};
    TurnToolParts parts = runner_tool_parts(setup.app, tool_context, executor, dispatch_job, dependencies.memory,
                                            dependencies.routine_check);
    turn_tools = build_turn_tools(setup.app, std::move(parts), tool_context, running_executable());
    input.tools = std::move(turn_tools.tools);
    const auto ready = [&](std::span<const chat::Attachment> shown) {
      return attachments_ready(app, shown, accepts_images);
    };
    // No result means some file shown isn't ready. The trip then ends with attachments_here false,
    // and attachments carries the files to the fetch below.
    auto shown = build_transcript_context_if_ready(app, attachment_files, setup.chat, setup.bot, setup.working_folder,
                                                   kTurnWindow, ready, attachments);
    if (!shown) return;
    attachments_here = true;
    context = std::move(*shown);
    cut_oversized_messages(context, message_token_budget(setup.context_window));
    compaction_due = pre_turn_compaction_due(app, compaction_input(context));
    // Leaving before last_reads keeps begun_noted false, which sends the turn down the slower path
    // with the context already built.
    if (compaction_due != PreTurnCompaction::none || waits_for_check) return;
    // A report the job already carries is only put into words; no check is run for it.
    if (setup.job.check) check_prefix = check_note(*setup.job.check);
    last_reads();
  });
  std::shared_ptr<const mcp_tools::ScriptToolHost> script_host = std::move(turn_tools.namespaces);
  std::shared_ptr<tools::OutsideWriteLeave> outside_writes = std::move(turn_tools.outside_writes);
  // The label function shares ownership of the script host, so it stays usable after the other
  // pointer is moved into the hooks.
  input.catalog = [script_host](std::string_view tool_name) {
    return mcp_tools::plugin_name_of_script_tool(*script_host, tool_name);
  };

  if (!input.begun_noted) {
    // Skipped when the first trip built the context: compaction_due is then already decided.
    // Otherwise it is decided here, on the context read after the files were fetched.
    if (!attachments_here) {
      co_await make_attachments_available(app, attachment_files, attachments, accepts_images, setup.cancel);
      context = co_await run_blocking([&] {
        std::vector<agent::AgentMessage> built = build_context(app, setup, attachment_files);
        compaction_due = pre_turn_compaction_due(app, compaction_input(built));
        return built;
      });
    }
    const MemoryFlushTools flush_tools = memory_flush_tools(dependencies.memory);
    CancellationToken cancel = setup.cancel;
    if (co_await compact_before_turn(app, attachment_files, flush_tools, compaction_input(context), compaction_due, cancel)) {
      context = co_await run_blocking(read_again);
    }
    check_prefix = co_await routine_check_prefix(app, dependencies.routine_check, setup.job, setup.routine, cancel);
    // Comes after the waits, so messages that arrived during them can still be promoted and the
    // begun mark is stored just before the turn runs.
    co_await run_blocking(last_reads);
  }
  assemble(app, input, std::move(context));
  input.hooks = make_turn_hooks(app, setup, dependencies, std::move(script_host), std::move(outside_writes));
  co_return input;
}

// Copying before keeps the prompt, tools, hooks and notes; only the messages and their turn starts
// are made anew.
TurnInput rebuild_turn_input(app::App& app, const TurnSetup& setup, const TurnInput& before,
                             AttachmentFiles& attachment_files) {
  TurnInput input = before;
  assemble(app, input, build_context(app, setup, attachment_files));
  return input;
}

}  // namespace zelto::turn
