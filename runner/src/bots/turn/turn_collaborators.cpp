/*
 * Gathers what one turn of a bot needs to run and what is written once it ends.
 * RunnerTurnInputs::prepare builds the system prompt, the tools, the message list and the hooks in
 * an order where later steps read what earlier ones stored in the input or changed in the setup,
 * and rebuild later remakes only the message list. The hooks then sit inside the agent loop,
 * putting tool calls before the permission check and feeding in messages sent while the turn runs.
 * runner_turn_seams ties it together around one memory object, which the tools, the compactor and
 * the daily log share.
 */
#include "runner/src/bots/turn/turn_collaborators.hpp"

#include <boost/asio/this_coro.hpp>

#include <system_error>
#include <utility>
#include <variant>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/codemode/codemode_tool.hpp"
#include "base/src/base/async/blocking.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/runner_tools/job_dispatcher.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/runner_tools/memory_writes.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/turn_compactor.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/oversized_messages.hpp"
#include "runner/src/bots/turn/plugin_catalog.hpp"
#include "runner/src/bots/turn/steering.hpp"
#include "runner/src/bots/turn/steering_attachments.hpp"
#include "runner/src/bots/turn/system_prompt.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_notes.hpp"
#include "runner/src/bots/turn/turn_services.hpp"
#include "runner/src/bots/turn/turn_tools.hpp"
#include "runner/src/devices/push/notice_delivery.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::turn {

namespace {

// prepare compares the job's kind with this; other kinds leave the command note empty, and
// choose_turn_prompt is given that empty value.
constexpr std::string_view command_kind = "command";

// The agent's side of a direct chat's steering: the messages the user sent
// while the turn ran go in before the next reply, and the model reads them
// (and compaction summaries) as the transcript would show them.
// Every tool call, a script's included, passes the permission hook first.
class TurnHooks final : public agent::AgentHooks {
 public:
  // The turn for the permission check is named by the anchor message when the setup has one, else
  // by the message that triggered the job: anchor "m7" with trigger "m3" gives "m7". The steering
  // receiver and the script host may be null, and the methods test them before use.
  TurnHooks(app::App& app, std::shared_ptr<turn::TurnServices> services,
            std::shared_ptr<Receiver<chat::Message>> steering, CancellationToken cancel,
            std::filesystem::path working_folder, bool accepts_images, const TurnSetup& setup,
            std::shared_ptr<const mcp_tools::ScriptToolHost> script_host,
            std::shared_ptr<tools::OutsideWriteLeave> outside_writes)
      : app_(app),
        services_(std::move(services)),
        steering_(std::move(steering)),
        cancel_(std::move(cancel)),
        working_folder_(std::move(working_folder)),
        accepts_images_(accepts_images),
        shared_app_(setup.app),
        chat_id_(setup.chat.meta.id),
        bot_(setup.bot),
        review_turn_{setup.routine, setup.anchor_message_id.value_or(setup.job.trigger_message_id)},
        script_host_(std::move(script_host)),
        outside_writes_(std::move(outside_writes)) {}

  // Translates the permission verdict into the loop's answer. No answer at all means the call runs
  // as the model wrote it; an answer with arguments but no block means it runs with those
  // arguments instead. A refusal blocks the call and gives its reason, and a superseded one also
  // sets terminate.
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override {
    permissions::ToolCallCheck call;
    call.app = shared_app_;
    call.call_id = std::string(context.tool_call.id.view());
    call.tool_name = std::string(context.tool_call.name.view());
    call.arguments = context.arguments;
    call.chat_id = chat_id_;
    call.bot = bot_;
    call.working_folder = working_folder_;
    call.cancel = context.cancel;
    // Only a call made from inside a codemode script carries the script's text to the check.
    // Arguments that are no object, or a "code" that is missing or no string, leave script_code
    // unset rather than failing the call.
    if (context.parent_call != nullptr && context.parent_call->name.view() == codemode::kCodemodeToolName) {
      const json::Value& parent = context.parent_call->arguments.get();
      const json::Value* code = parent.is_object() ? parent.find("code") : nullptr;
      if (code != nullptr && code->is_string()) call.script_code = code->as_string();
    }
    // A routine's run has nobody there to answer.
    call.unattended = review_turn_.routine.has_value();
    call.turn = review_turn_;
    // Captures its own reference to the receiver, so the check may ask again at any time while it
    // waits. Without a receiver the answer is no.
    call.steering_waiting = [steering = steering_] { return steering && steering->has_queued(); };
    if (script_host_) call.find_mcp_tool = permissions::script_tool_lookup(script_host_);
    call.outside_writes = outside_writes_;
    Task<permissions::ToolCallVerdict> checking = permissions::request_tool_permission(std::move(call));
    const permissions::ToolCallVerdict verdict = co_await std::move(checking);
    agent::BeforeToolCallAnswer answer;
    if (verdict.proceeds()) {
      if (!verdict.arguments) co_return std::nullopt;
      answer.arguments = verdict.arguments;
      co_return answer;
    }
    answer.block = true;
    answer.reason = verdict.refusal;
    answer.terminate = verdict.superseded;
    co_return answer;
  }

  // Empties the queue without waiting: with two messages queued the loop runs twice and stops when
  // try_receive gives nothing. They stay in stored form here, and convert_messages turns them into
  // model input.
  Task<std::vector<agent::AgentMessage>> steering_messages() override {
    std::vector<agent::AgentMessage> messages;
    // A stopped turn leaves what is queued to the messages' own jobs.
    if (steering_ && !cancel_.is_cancelled()) {
      while (auto message = steering_->try_receive()) messages.emplace_back(turn::steering_agent_message(*message));
    }
    co_return messages;
  }

  // Works in two passes whose order matters. Steering messages become user messages first, because
  // expand_compaction_messages leaves out custom messages that are not compactions and would drop
  // them. So a user message, a steering message and a compaction come out as the user message, the
  // steered text and the summary. The list passed in is not changed.
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override {
    std::vector<agent::AgentMessage> read;
    read.reserve(messages.size());
    for (const agent::AgentMessage& message : messages) {
      const auto* custom = std::get_if<agent::CustomMessage>(&message);
      if (!custom || custom->kind != steering_message_kind) {
        read.push_back(message);
        continue;
      }
      // A steering message that does not read, or that build_synced_turn_input makes nothing of,
      // is left out without ending the turn.
      auto steered = chat::read_message_value(custom->data.get());
      if (!steered) continue;
      if (auto input = turn::build_synced_turn_input(app_, *services_, *steered, working_folder_, accepts_images_)) {
        read.push_back(std::move(*input));
      }
    }
    return agent::provider_messages(turn::expand_compaction_messages(read));
  }

 private:
  app::App& app_;
  std::shared_ptr<turn::TurnServices> services_;
  std::shared_ptr<Receiver<chat::Message>> steering_;
  CancellationToken cancel_;
  std::filesystem::path working_folder_;
  bool accepts_images_;
  // An owning pointer beside the plain reference, since the permission check is handed shared
  // ownership of the app.
  std::shared_ptr<app::App> shared_app_;
  std::string chat_id_;
  roster::Bot bot_;
  review::ReviewTurn review_turn_;
  // The turn's one script host: the MCP tool behind a called name.
  std::shared_ptr<const mcp_tools::ScriptToolHost> script_host_;
  // One object for the whole turn, handed to each permission check, so the checks and the tools
  // built with it see the same state.
  std::shared_ptr<tools::OutsideWriteLeave> outside_writes_;
};

// The running program, whose folder commands find first on PATH.
std::filesystem::path running_executable() {
  // The error_code overload keeps a failed read from throwing; the caller then gets an empty path.
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}

std::vector<std::uint64_t> positions(const std::vector<std::size_t>& boundaries) {
  return std::vector<std::uint64_t>(boundaries.begin(), boundaries.end());
}

// The turn's input from the chat, the bot and the job, in the order the
// turn takes its steps.
class RunnerTurnInputs final : public TurnInputs {
 public:
  RunnerTurnInputs(std::shared_ptr<turn::TurnServices> services, std::shared_ptr<turn::TurnCompactor> compactor,
                   std::shared_ptr<runner_tools::MemoryOperations> memory)
      : services_(std::move(services)), compactor_(std::move(compactor)), memory_(std::move(memory)) {}

  // Gives nothing when no workspace folder can be worked out for the bot, which the caller has to
  // handle before prepare uses setup.working_folder.
  std::optional<std::filesystem::path> working_folder(app::App& app, const roster::Bot& bot) override {
    auto folder = turn::bot_workspace_dir(bot, app.home, turn::user_home_folder(app));
    if (!folder) return std::nullopt;
    return std::move(*folder);
  }

  // Changes the setup as well as returning the input: setup.chat is replaced whenever a step here
  // alters the stored chat, so later users of the setup see the newer record.
  Task<TurnInput> prepare(app::App& app, TurnSetup& setup) override {
    TurnInput input;
    std::optional<std::string> command_note;
    if (setup.job.kind == command_kind) command_note = turn::build_command_ended_note(app, *services_, setup.job);
    // Attachments are fetched before the first build_context, since building the transcript places
    // their files in the working folder and shows a failure text for one it cannot copy.
    co_await turn::fetch_turn_attachments(app, *services_, setup.chat.meta.id, setup.bot, setup.cancel);
    auto memory = turn::bot_memory_file(app.home, setup.bot, turn::user_home_folder(app));
    // A bot without a memory folder leaves this path empty, and append_daily_log below refuses an
    // empty one.
    if (memory) input.memory_folder = std::move(*memory);
    const std::vector<turn::PluginCatalogEntry> plugins = turn::plugin_catalog_entries(app);
    input.system_prompt =
        turn::build_system_prompt(app, setup.chat, setup.bot, setup.job, input.memory_folder, setup.routine, plugins);

    turn::TurnToolContext tool_context{setup.chat.meta.id, setup.bot,           setup.job,
                                       setup.working_folder, input.memory_folder, setup.routine.has_value(),
                                       !plugins.empty()};
    const auto executor = co_await boost::asio::this_coro::executor;
    // The routine check captures the services by shared pointer, because the tools that call it
    // run after prepare has returned.
    const auto sources = turn::runner_tool_sources(
        setup.app, executor, runner_tools::background_job_dispatcher(setup.app, executor), memory_,
        [services = services_](app::App& app, const roster::Routine& routine, CancellationToken cancel) {
          return services->run_routine_check(app, routine, std::move(cancel));
        });
    // The plugins' saved catalogs are files: read them on the blocking pool.
    auto build_tools = [&] { return turn::build_turn_tools(setup.app, *sources, tool_context, running_executable()); };
    // The lambda refers to locals of this coroutine, which stay alive because the result is
    // awaited right here.
    turn::TurnTools turn_tools = co_await run_blocking(std::move(build_tools));
    input.tools = std::move(turn_tools.tools);
    std::shared_ptr<const mcp_tools::ScriptToolHost> script_host = std::move(turn_tools.namespaces);
    std::shared_ptr<tools::OutsideWriteLeave> outside_writes = std::move(turn_tools.outside_writes);
    // Copies the script host pointer, so it has to come before the hooks are made, where the same
    // pointer is moved away.
    input.catalog = [script_host](std::string_view tool_name) {
      return mcp_tools::plugin_name_of_script_tool(*script_host, tool_name);
    };

    std::vector<agent::AgentMessage> context = build_context(app, setup);
    // Compaction is given the prompt and the tools along with the context, so both must be
    // finished by now; they take room in the context window too.
    const turn::PreTurnCompactionInput compaction{setup.chat,
                                                  setup.bot,
                                                  context,
                                                  input.system_prompt.view(),
                                                  input.tools,
                                                  setup.context_window,
                                                  turn::turn_compaction_settings(app)};
    CancellationToken cancel = setup.cancel;
    // Compaction moves the point the transcript starts from, so the context built above is out of
    // date once it reports true. Chat and context are then read anew.
    if (co_await turn::compact_before_turn(app, *compactor_, compaction, cancel)) {
      read_chat_again(app, setup);
      context = build_context(app, setup);
    }
    // Comes after compaction and rebuilds again when it reports true, so that the context holds
    // the messages it changed in the store.
    if (turn::promote_waiting_steering(app, setup.chat, setup.job)) {
      read_chat_again(app, setup);
      context = build_context(app, setup);
    }
    const std::optional<std::string> check_prefix =
        co_await turn::routine_check_prefix(app, *services_, setup.job, setup.routine, cancel);

    // Whole seconds, cut off rather than rounded: 5,999 ms gives 5.
    const std::int64_t now = app.clock.wall_millis() / 1000;
    input.recent_chats_note = turn::build_recent_chats_note(app, setup.bot, setup.chat.meta.id, now);
    input.turn_prompt = turn::choose_turn_prompt(app, setup.chat, setup.bot, setup.job, command_note, check_prefix);
    if (setup.job.setup) input.setup_text = turn::build_template_greeting(app, *setup.job.setup);
    // Reads the three notes out of the input, so it must follow the lines that set them; a note
    // set later would be missing from the messages.
    assemble(app, input, std::move(context));
    auto hooks = std::make_shared<TurnHooks>(app, services_, setup.steering, setup.cancel, setup.working_folder,
                                             turn::bot_model_accepts_images(app, setup.bot), setup,
                                             std::move(script_host), std::move(outside_writes));
    turn::MidTurnFacts mid_turn{setup.chat.meta.id,
                                setup.bot,
                                setup.provider,
                                turn::compaction_settings_for_model(app, setup.context_window),
                                setup.context_window,
                                setup.cancel,
                                pending_input_step(setup),
                                turn::ChatCompactorServices{.flush_tools = turn::memory_flush_tools(memory_)}};
    // The compaction hooks wrap the turn's own, so the loop sees one hooks object.
    input.hooks = std::make_shared<turn::MidTurnCompactionHooks>(app, std::move(hooks), std::move(mid_turn));
    co_return input;
  }

  // Keeps the prompt, tools, notes and hooks of the earlier input and replaces only the messages
  // and turn starts. The chat is used as the setup holds it and is not looked up again.
  TurnInput rebuild(app::App& app, const TurnSetup& setup, const TurnInput& before) override {
    TurnInput input = before;
    assemble(app, input, build_context(app, setup));
    return input;
  }

 private:
  // Every context of the turn comes through here, so the first one and each rebuilt one have the
  // same window and the same cut of oversized messages.
  std::vector<agent::AgentMessage> build_context(app::App& app, const TurnSetup& setup) {
    std::vector<agent::AgentMessage> context = turn::build_transcript_context(
        app, *services_, setup.chat, setup.bot, setup.working_folder, turn::kTurnWindow);
    turn::cut_oversized_messages(context, turn::message_token_budget(setup.context_window));
    return context;
  }
  // Relayed steering messages get their files before the model reads them.
  turn::PendingInputStep pending_input_step(const TurnSetup& setup) const {
    // Everything is captured by value, as the step is called in the middle of the turn; the shared
    // pointers keep the app and services alive as long as the step is held.
    return [app = setup.app, services = services_, bot = setup.bot, folder = setup.working_folder,
            cancel = setup.cancel](std::vector<agent::AgentMessage> context) {
      return turn::fetch_message_attachments(std::move(context), *app, *services, bot, folder, cancel);
    };
  }
  static void read_chat_again(app::App& app, TurnSetup& setup) {
    // When the chat is not found the setup keeps the record it has.
    if (auto chat = roster::find_chat(app, setup.chat.meta.id)) setup.chat = std::move(*chat);
  }
  // The turn starts are counted on the context alone, before the notes. For a user message, a
  // reply and a tool result they are 3 and 1, and the first note then stands at index 3.
  static void assemble(app::App& app, TurnInput& input, std::vector<agent::AgentMessage> context) {
    const turn::TurnNotes notes{input.recent_chats_note, input.turn_prompt, input.setup_text};
    turn::TurnMessages assembled = turn::assemble_turn_messages(std::move(context), notes, app.clock);
    input.messages = std::move(assembled.messages);
    input.turn_starts = positions(assembled.boundaries);
  }

  std::shared_ptr<turn::TurnServices> services_;
  std::shared_ptr<turn::TurnCompactor> compactor_;
  std::shared_ptr<runner_tools::MemoryOperations> memory_;
};

// The push notice and the turn's line in the bot's daily log.
class MemoryLogAftermath final : public TurnAftermath {
 public:
  explicit MemoryLogAftermath(std::shared_ptr<runner_tools::MemoryOperations> memory) : memory_(std::move(memory)) {}

  Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                              std::string_view text) override {
    co_await push::send_push_notice(std::move(app), chat, bot, text);
  }

  Status append_daily_log(app::App& app, const std::filesystem::path& memory_folder, std::string_view entry,
                          std::string_view place) override {
    // Without its folder the line would land beside the process.
    if (memory_folder.empty()) return fail("the bot has no memory folder");
    const runner_tools::MemoryWriter writer{*memory_, app.memory_files, memory_folder};
    auto line = runner_tools::append_daily_log(writer, entry, place, app.clock.wall_millis() / 1000);
    // Only the message of the writer's error is passed on.
    if (!line.ok()) return fail(line.error().message);
    return ok_status();
  }

 private:
  std::shared_ptr<runner_tools::MemoryOperations> memory_;
};

}  // namespace

// The memory object and the compactor are each made once and shared: the compactor given to the
// inputs for the step before the turn is the same one returned in the seams. Memory is copied at
// each use and not moved, because the last line still needs it.
TurnRunSeams runner_turn_seams() {
  auto memory = std::make_shared<runner_tools::MemoryFileOperations>();
  auto compactor = std::make_shared<turn::ChatTurnCompactor>(
      turn::ChatCompactorServices{.flush_tools = turn::memory_flush_tools(memory)});
  auto inputs = std::make_shared<RunnerTurnInputs>(turn::default_turn_services(), compactor, memory);
  return TurnRunSeams{runner_turn_services(), std::move(inputs), std::move(compactor),
                      std::make_shared<MemoryLogAftermath>(memory)};
}

}  // namespace zelto::turn
