/*
 * Implements listing the bots and handing a message from one bot to another. Both tools work on a
 * copy of the roster taken under its lock. message_bot first runs its checks, then finds or makes
 * the teammate's direct chat, stores the handoff there and starts a job that points at it. Each
 * job carries a hop count one higher than the turn that sent it, which bounds how long bots can
 * pass work among themselves.
 */
#include "runner/src/bots/runner_tools/teammate_tools.hpp"

#include <utility>
#include <vector>

#include "agent/src/tool/tool_results.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::runner_tools {
namespace {

bool holds_bot(const chat::Chat& chat, std::string_view bot_id) {
  for (const auto& id : chat.meta.bot_ids) {
    if (id == bot_id) return true;
  }
  return false;
}

}  // namespace

std::vector<roster::Bot> copy_roster_bots(app::App& app) {
  // Returns a copy, so callers can loop and call other services without holding the roster lock.
  return roster::room(app).state.with_lock([](const roster::RosterState& state) { return state.bots; });
}

std::string trimmed_string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* value = arguments.find(key);
  // Missing, not a string and blank all come back as "", so callers need a single empty check.
  if (value == nullptr || !value->is_string()) return {};
  return std::string(text::trim_unicode(value->as_string()));
}

Result<roster::Bot> lookup_teammate(std::span<const roster::Bot> bots, std::string_view id) {
  // Collects the bots passed over, so a failed lookup can name the valid choices, as in "No bot
  // with id b9. Bots: Scout (b1), Editor (b2)". The id must match exactly.
  std::string listed;
  for (const auto& bot : bots) {
    if (bot.id == id) return bot;
    if (!listed.empty()) listed += ", ";
    listed += bot.name + " (" + bot.id + ")";
  }
  return fail("No bot with id " + std::string(id) + ". Bots: " + listed);
}

agent::ToolOutput list_teammates(const json::Value&, const RunnerToolContext& context) {
  app::App& app = *context.app;
  // A chat that is gone does not fail the listing; in_this_chat is then false for every bot.
  const auto chat = roster::find_chat(app, context.chat_id);
  const auto bots = copy_roster_bots(app);
  json::Array teammates;
  teammates.reserve(bots.size());
  for (const auto& bot : bots) teammates.push_back(teammate_record(app, chat, bot));
  // Counted before the array is moved into the listing below.
  const std::size_t count = teammates.size();
  const json::Value listing = json::Object{{"teammates", std::move(teammates)}};
  return agent::tool_result_with_details(
      agent::tool_result_from_string(json::write_pretty(listing)),
      json::Object{{"summary", "Listed " + std::to_string(count) + " teammates"}});
}

agent::ToolOutput message_bot(const json::Value& arguments, const RunnerToolContext& context) {
  app::App& app = *context.app;
  const std::string bot_id = trimmed_string_argument(arguments, "bot_id");
  const std::string message = trimmed_string_argument(arguments, "message");
  if (bot_id.empty() || message.empty()) return fail(std::string(message_arguments_required_text));
  // Checked against the hops of the job that started this turn. A turn at 0 starts a job with 1,
  // and a turn that has reached the limit is refused.
  if (context.hops >= message_hop_limit) {
    return fail("Bots have passed this along " + std::to_string(context.hops) +
                " times without the user. Answer the user instead of messaging another bot.");
  }
  const auto bots = copy_roster_bots(app);
  roster::Bot teammate = ZELTO_TRY(lookup_teammate(bots, bot_id));
  if (teammate.id == context.caller.id) return fail(std::string(cannot_message_yourself_text));
  const auto chat = roster::find_chat(app, context.chat_id);
  if (!chat) return fail(std::string(chat_is_gone_text));
  // Only a group is refused; from any other chat the message goes on to the teammate's direct
  // chat.
  if (chat->meta.kind == "group" && holds_bot(*chat, teammate.id)) {
    return fail(teammate.name + " is in this chat and reads it. Say it here instead.");
  }
  // Comes after the checks above, so a refused call leaves no new chat or message behind.
  chat::Chat direct = ZELTO_TRY(roster::ensure_direct_chat(app, teammate.id, std::nullopt));

  chat::Message handoff = roster::new_message(direct.meta.id, chat::BotAuthor{context.caller.id},
                                           chat::HandoffBody{context.caller.id, teammate.id, message}, app::clock(app));
  // Stored before the job is made, so the message the job names by id already exists when the job
  // starts; a failed store ends the call with no job.
  ZELTO_TRY_STATUS(roster::store_message(app, handoff, true));

  roster::Job job = jobs::new_job(app, std::string(roster::job_kind_message), direct.meta.id, teammate.id, handoff.id);
  job.from_bot_id = context.caller.id;
  job.hops = context.hops + 1;
  // The job is moved away and must not be read after this. Dispatch does not wait for the
  // teammate, so the result below reports the sending and not an answer.
  if (context.dispatch_job) context.dispatch_job(std::move(job));

  return agent::tool_result_with_details(
      agent::tool_result_from_string("Messaged " + teammate.name +
                                     ". They will answer the user in their own chat and can message you back."),
      json::Object{{"summary", "Messaged " + teammate.name}, {"bot_id", teammate.id}, {"message", message}});
}

}  // namespace zelto::runner_tools
