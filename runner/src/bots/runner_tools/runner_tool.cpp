/*
 * Builds the tool objects that a bot's turn offers to the model and routes their calls to the code
 * that does the work. One class serves every kind: its texts come from the catalogue by kind, and
 * its behaviour from a handler given at construction. make_runner_tool picks that handler from
 * what the context offers and gives null when something the kind needs is absent, so its callers
 * must test the result. Plain bodies are wrapped to run on the blocking pool, while the routines
 * and plugin tools are coroutines and are called directly.
 */
#include "runner/src/bots/runner_tools/runner_tool.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/bots/runner_tools/bot_profile_tools.hpp"
#include "runner/src/bots/runner_tools/memory_tools.hpp"
#include "runner/src/bots/runner_tools/plugin_tools.hpp"
#include "runner/src/bots/runner_tools/routines_tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_schemas.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"

namespace zelto::runner_tools {
namespace {

bool lists_providers(RunnerToolKind kind) {
  return kind == RunnerToolKind::create_bot || kind == RunnerToolKind::edit_bot;
}

// The tool description of a kind whose schema lists no providers: the catalogue's own
// texts, the same for every turn.
const agent::ToolSpec& fixed_spec(RunnerToolKind kind) {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid and threads can share it. The provider list is passed empty, which is why spec() must
  // keep the two kinds that list providers away from this table.
  static const std::array<agent::ToolSpec, runner_tool_catalogue.size()> specs = [] {
    std::array<agent::ToolSpec, runner_tool_catalogue.size()> all;
    for (std::size_t at = 0; at < runner_tool_catalogue.size(); ++at) {
      const RunnerToolKind each = runner_tool_catalogue[at];
      all[at] = agent::ToolSpec{agent::SharedText(runner_tool_name(each)),
                                agent::SharedText(runner_tool_description(each)),
                                agent::SharedJson(runner_tool_parameters(each, {}))};
    }
    return all;
  }();
  // The position in the catalogue is the index into specs, so the kind must be one that the
  // catalogue holds.
  const auto found = std::find(runner_tool_catalogue.begin(), runner_tool_catalogue.end(), kind);
  return specs[static_cast<std::size_t>(found - runner_tool_catalogue.begin())];
}

}  // namespace

// The app may be null, a case parameters() allows for; the handler must be callable, as execute()
// calls it without a test.
RunnerTool::RunnerTool(RunnerToolKind kind, std::shared_ptr<app::App> app, RunnerToolHandler handler)
    : kind_(kind), app_(std::move(app)), handler_(std::move(handler)) {}

std::string_view RunnerTool::name() const { return runner_tool_name(kind_); }

std::string_view RunnerTool::label() const { return runner_tool_name(kind_); }

std::string_view RunnerTool::description() const { return runner_tool_description(kind_); }

json::Value RunnerTool::parameters() const {
  std::vector<std::string> provider_ids;
  // Worked out on each call, because the providers depend on the app; without an app the built-in
  // ids stand in.
  if (kind_ == RunnerToolKind::create_bot || kind_ == RunnerToolKind::edit_bot) {
    if (app_) {
      provider_ids = current_provider_ids(*app_);
    } else {
      provider_ids.assign(built_in_provider_ids.begin(), built_in_provider_ids.end());
    }
  }
  return runner_tool_parameters(kind_, provider_ids);
}

agent::ToolSpec RunnerTool::spec() const {
  if (lists_providers(kind_)) return Tool::spec();
  return fixed_spec(kind_);
}

std::optional<agent::ToolExecutionMode> RunnerTool::execution_mode() const {
  return runner_tool_execution_mode(kind_);
}

// The call id and the update callback are ignored, so these tools report nothing before their
// final output.
Task<agent::ToolOutput> RunnerTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                            agent::OnToolUpdate) const {
  co_return co_await handler_(std::move(arguments), std::move(cancel));
}

namespace {

// Takes its inputs by value so that they live in the coroutine's frame.
Task<agent::ToolOutput> run_body(std::shared_ptr<const RunnerToolContext> context, RunnerToolBody body,
                                 json::Value arguments) {
  // The references point into this coroutine's frame, which stays alive while it awaits the
  // blocking work.
  auto run = [&context, &body, &arguments]() { return body(arguments, *context); };
  co_return co_await run_blocking(std::move(run));
}

}  // namespace

// The handler can be called many times: each call copies the context pointer and the body into its
// own coroutine. The token is dropped, so a body is not told when its turn is cancelled.
RunnerToolHandler blocking_handler(std::shared_ptr<const RunnerToolContext> context, RunnerToolBody body) {
  return [context = std::move(context), body = std::move(body)](json::Value arguments, CancellationToken) {
    return run_body(context, body, std::move(arguments));
  };
}

// None means that the kind has no plain body. That holds for the two memory writers when no memory
// is bound, though recall is offered either way, and for the kinds that make_runner_tool handles
// itself before it asks here.
std::optional<RunnerToolBody> runner_tool_body(RunnerToolKind kind, bool memory_bound) {
  switch (kind) {
    case RunnerToolKind::list_teammates:
      return RunnerToolBody(list_teammates);
    case RunnerToolKind::message_bot:
      return RunnerToolBody(message_bot);
    case RunnerToolKind::create_bot:
      return RunnerToolBody(create_bot);
    case RunnerToolKind::edit_bot:
      return RunnerToolBody(edit_bot);
    case RunnerToolKind::recall:
      return RunnerToolBody(recall);
    case RunnerToolKind::memory_update:
      if (memory_bound) return RunnerToolBody(memory_update);
      return std::nullopt;
    case RunnerToolKind::memory_log:
      if (memory_bound) return RunnerToolBody(memory_log);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::shared_ptr<const agent::Tool> make_runner_tool(RunnerToolKind kind,
                                                    std::shared_ptr<const RunnerToolContext> context) {
  if (kind == RunnerToolKind::routines) {
    if (!context->app) return nullptr;
    // Copied before the context is moved into the handler on the next line; afterwards context is
    // empty and could not be read.
    auto app = context->app;
    RunnerToolHandler handler = [context = std::move(context)](json::Value arguments, CancellationToken cancel) {
      return run_routines_tool(std::move(arguments), context, std::move(cancel));
    };
    return std::make_shared<RunnerTool>(kind, std::move(app), std::move(handler));
  }
  if (kind == RunnerToolKind::search_plugins) {
    if (!context->app) return nullptr;
    auto app = context->app;
    RunnerToolHandler handler = [app](json::Value arguments, CancellationToken) {
      return run_search_plugins_tool(std::move(arguments), app);
    };
    return std::make_shared<RunnerTool>(kind, std::move(app), std::move(handler));
  }
  if (kind == RunnerToolKind::install_plugin || kind == RunnerToolKind::connect_plugin) {
    if (!context->app || !context->plugin_cards) return nullptr;
    auto app = context->app;
    // A snapshot taken when the tool is made, filled by position in the order of PluginToolTurn.
    // Each call then gets its own copy, since the tool functions take the turn by value.
    PluginToolTurn turn{context->app, context->chat_id, context->caller.id, context->caller.runner_id,
                        context->nobody_to_answer};
    // A plain function that returns the task, not a coroutine itself. The cards are passed on by
    // reference and kept alive by the pointer captured here, so the tool has to outlive the calls
    // it started.
    RunnerToolHandler handler = [kind, turn = std::move(turn), cards = context->plugin_cards](
                                    json::Value arguments, CancellationToken cancel) -> Task<agent::ToolOutput> {
      if (kind == RunnerToolKind::install_plugin)
        return run_install_plugin_tool(std::move(arguments), turn, *cards, std::move(cancel));
      return run_connect_plugin_tool(std::move(arguments), turn, *cards);
    };
    return std::make_shared<RunnerTool>(kind, std::move(app), std::move(handler));
  }
  // The app is not tested for these kinds, so a tool made here may hold a null one.
  auto body = runner_tool_body(kind, context->memory != nullptr);
  if (!body) return nullptr;
  // A hand-over without its job would tell the model the teammate was
  // asked when nobody will answer.
  if (kind == RunnerToolKind::message_bot && !context->dispatch_job) return nullptr;
  auto app = context->app;
  return std::make_shared<RunnerTool>(kind, std::move(app), blocking_handler(std::move(context), std::move(*body)));
}

}  // namespace zelto::runner_tools
