// What a runner tool's body reads of the turn it serves: the App, the chat,
// the calling bot, the job's hops, the bot's memory home, the memory
// operations, how a job is started and how a routine's check runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "runner/src/bots/routines/routine_check_then_start.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/bots/runner_tools/plugin_tool_cards.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

struct RunnerToolContext {
  std::shared_ptr<app::App> app;
  // The chat the turn runs in.
  std::string chat_id;
  // The profile of the bot whose turn this is, as the turn started.
  roster::Bot caller;
  // The hops of the job that started the turn.
  std::uint32_t hops = 0;
  // {data}/workspaces/{bot id}: MEMORY.md, memory/ and memory/log/. The
  // memory tools write here, never in the bot's working folder.
  std::filesystem::path memory_home;
  // Without it (a context that writes no memory) the memory-writing tools
  // are not made.
  std::shared_ptr<MemoryOperations> memory;
  // Starts a job on this Runner or sends it to the teammate's; returns at
  // once (message_bot does not wait for it). background_job_dispatcher in
  // the program; tests keep the jobs.
  std::function<void(roster::Job)> dispatch_job;
  // Runs a routine's check once, for the trial after the routines tool
  // saves one; without it nothing is tried.
  routines::RoutineCheck routine_check;
  // The cards of install_plugin and connect_plugin; without them neither
  // tool is made.
  std::shared_ptr<PluginToolCards> plugin_cards;
  // Nobody can answer a card in this turn (a routine's run).
  bool nobody_to_answer = false;
};

}  // namespace zelto::runner_tools
