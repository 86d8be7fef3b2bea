/*
 * Keeps command cards in step with the bash sessions behind them, from the tool call to the
 * session's end. A card is registered first, session_started attaches the session and spawns its
 * watcher, and finish_command_card records the call's result while a live session may carry on.
 * session_ended writes the card a last time and drops the entry. Functions that need both the
 * registry and a card copy what they need out of `entries`, release it, and only then call
 * update_card or stop a session, so the two locks are not nested.
 */
#include "runner/src/state/command_runs/command_runs.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/src/base/async/spawn.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/command_runs/command_card_update.hpp"
#include "runner/src/state/command_runs/command_run_card.hpp"
#include "runner/src/state/command_runs/command_session_watcher.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"

namespace zelto::command_runs {
namespace {

using Entries = std::vector<CommandRunEntry>;
using SessionPtr = std::shared_ptr<tools::BashSession>;

bool has_outcome(const SessionPtr& session) { return session && tools::bash_session_outcome(*session).has_value(); }

// An entry whose session has not been reported yet matches no id, so callers may use the session
// of a match without a null check.
bool holds_session(const CommandRunEntry& entry, std::string_view session_id) {
  return entry.session && entry.session->id() == session_id;
}

// Session times are read on the session's own clock.
void write_session_into(chat::ToolBody& body, const tools::BashSession& session) {
  // Replaces the summary as well as the run's fields. The run must exist, which update_card checks
  // before it calls a change.
  body.summary = apply_session_to_run(session, session.clock().now(), *body.run);
  // A session that has ended runs nothing more, whatever still waits on
  // it: a card stopped at quit is never written again by its tool call.
  if (tools::bash_session_outcome(session)) body.is_running = false;
}

void hand_over_command_run(app::App& app, std::string_view chat_id, std::string_view message_id,
                           const tools::BashSession& session) {
  update_card(app, chat_id, message_id, [&](chat::ToolBody& body) {
    // Only the first hand-over writes. A later one returns false, which leaves the stored card
    // untouched.
    if (body.run->handed_over) return false;
    write_session_into(body, session);
    body.run->handed_over = true;
    return true;
  });
}

// Stops the sessions of the entries `pick` selects with `reason`; the
// entries stay, and each session's watcher writes its card.
template <class Pick>
void stop_picked_sessions(app::App& app, Pick&& pick, std::string_view reason) {
  // The shared pointers are copied so that the sessions stay alive and are stopped after the
  // registry lock is released.
  const std::vector<SessionPtr> sessions = app.command_runs.entries.with_lock([&](const Entries& entries) {
    std::vector<SessionPtr> out;
    for (const CommandRunEntry& entry : entries) {
      if (entry.session && pick(entry)) out.push_back(entry.session);
    }
    return out;
  });
  for (const SessionPtr& session : sessions) tools::stop_bash_session(*session, reason);
}

}  // namespace

// ---- The turn -------------------------------------------------------------

void register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id, std::string_view call_id,
                           std::string_view message_id) {
  // Has to come before session_started for the same call, which looks for this entry with its
  // empty session. Without it the session gets an entry that has no card.
  app.command_runs.entries.with_lock([&](Entries& entries) {
    entries.push_back(CommandRunEntry{std::string(chat_id), std::string(bot_id), std::string(call_id),
                                      std::string(message_id), nullptr, false});
  });
}

// Closes the tool call, not necessarily the command. With a session attached, the entry stays and
// the card shows the session's condition; without one, the entry is removed and the run is closed
// from the result text.
void finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id, std::string_view message_id,
                         std::string_view summary, std::string_view result_text, bool is_error) {
  const SessionPtr session = app.command_runs.entries.with_lock([&](Entries& entries) -> SessionPtr {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const CommandRunEntry& entry) {
      return entry.chat_id == chat_id && entry.call_id == call_id;
    });
    if (found != entries.end() && found->session) {
      // True when the command is still going as its call returns. command_follow_up later reports
      // only such sessions.
      found->outlived = !tools::bash_session_outcome(*found->session).has_value();
      return found->session;
    }
    std::erase_if(entries, [&](const CommandRunEntry& entry) {
      return entry.chat_id == chat_id && entry.call_id == call_id;
    });
    return nullptr;
  });
  update_card(app, chat_id, message_id, [&](chat::ToolBody& body) {
    body.summary = std::string(summary);
    body.detail = std::string(result_text);
    body.result = std::string(result_text);
    // This alone makes the card finished for update_card, so it is stored complete even when its
    // session still runs.
    body.is_running = false;
    body.is_error = is_error;
    if (session) {
      // The call's own summary gives way to the session's.
      write_session_into(body, *session);
    } else if (chat::is_open_run_state(body.run->state)) {
      // Reached only for a run still open. One that was already closed, by a refusal for example,
      // keeps its state and outcome.
      chat::CommandRun& run = *body.run;
      run.state = std::string(is_error ? chat::run_state::failed : chat::run_state::exited);
      run.prompt.reset();
      // At most 20 non-blank lines are shown: of 50 such lines, the last 20.
      run.output = card_output(last_lines(result_text, kCardOutputLines));
      const std::string first = first_line(result_text);
      // The first line serves as the outcome only for an error; a success, or an error whose first
      // line is blank, leaves none.
      run.outcome = is_error && !first.empty() ? std::optional<std::string>(first) : std::nullopt;
    }
    return true;
  });
}

// Closes the card of a call that has no session. Once a session is attached nothing is changed
// here, since the card then follows that session.
void stop_unstarted_command_run(app::App& app, std::string_view chat_id, std::string_view call_id,
                                std::string_view message_id) {
  const bool has_session = app.command_runs.entries.with_lock([&](Entries& entries) {
    const auto matches = [&](const CommandRunEntry& entry) {
      return entry.chat_id == chat_id && entry.call_id == call_id;
    };
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const CommandRunEntry& entry) { return matches(entry) && entry.session; })) {
      return true;
    }
    // No session is attached to these entries, so they can go at once, and removing them releases
    // no session under the lock.
    std::erase_if(entries, matches);
    return false;
  });
  if (has_session) return;
  update_card(app, chat_id, message_id, [](chat::ToolBody& body) {
    chat::CommandRun& run = *body.run;
    // A run that is already closed keeps the state and outcome it ended with.
    if (!chat::is_open_run_state(run.state)) return false;
    run.state = std::string(chat::run_state::stopped);
    run.prompt.reset();
    run.outcome = std::string(chat::outcome_stopped);
    return true;
  });
}

// Hands over the live sessions of one bot in one chat that have a card. A session that ends
// between this selection and the card update is still handed over, with its outcome written.
void hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  const auto live = app.command_runs.entries.with_lock([&](const Entries& entries) {
    std::vector<std::pair<std::string, SessionPtr>> out;
    for (const CommandRunEntry& entry : entries) {
      if (entry.chat_id == chat_id && entry.bot_id == bot_id && entry.message_id && entry.session &&
          !has_outcome(entry.session)) {
        out.emplace_back(*entry.message_id, entry.session);
      }
    }
    return out;
  });
  for (const auto& [message_id, session] : live) hand_over_command_run(app, chat_id, message_id, *session);
}

// Does nothing unless the session belongs to this chat and bot, has a card, is still live and
// reads as waiting.
void hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id, std::string_view session_id) {
  const auto found = app.command_runs.entries.with_lock(
      [&](const Entries& entries) -> std::optional<std::pair<std::string, SessionPtr>> {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const CommandRunEntry& e) {
          return e.chat_id == chat_id && e.bot_id == bot_id && holds_session(e, session_id);
        });
        if (entry == entries.end() || !entry->message_id) return std::nullopt;
        return std::pair{*entry->message_id, entry->session};
      });
  if (!found) return;
  const tools::BashSession& session = *found->second;
  // live_run_state is meant for sessions without an outcome, so ended ones leave first.
  if (tools::bash_session_outcome(session)) return;
  if (live_run_state(session, session.clock().now()) != chat::run_state::waiting) return;
  hand_over_command_run(app, chat_id, found->first, session);
}

// ---- The command tool's permission flow -----------------------------------

std::optional<std::string> command_card_id(app::App& app, std::string_view chat_id, std::string_view call_id) {
  // None can mean that there is no such entry or that the entry has no card; callers cannot tell
  // the two apart.
  return app.command_runs.entries.with_lock([&](const Entries& entries) -> std::optional<std::string> {
    for (const CommandRunEntry& entry : entries) {
      if (entry.chat_id == chat_id && entry.call_id == call_id) return entry.message_id;
    }
    return std::nullopt;
  });
}

void mark_run_asking(app::App& app, std::string_view chat_id, std::string_view message_id, std::string reason,
                     std::optional<std::string> rule) {
  // update_card calls the change at most once, which is what allows the lambda to move the texts
  // into the run.
  update_card(app, chat_id, message_id, [&](chat::ToolBody& body) {
    body.run->state = std::string(chat::run_state::asking);
    body.run->reason = std::move(reason);
    body.run->rule = std::move(rule);
    return true;
  });
}

void apply_permission_decision(app::App& app, std::string_view chat_id, std::string_view message_id,
                               PermissionDecision decision, const CancellationToken& call_cancel) {
  update_card(app, chat_id, message_id, [&](chat::ToolBody& body) {
    chat::CommandRun& run = *body.run;
    // Allowed and always both leave the run in the running state; they differ in the decision text
    // and in whether the rule is kept.
    std::string_view state = chat::run_state::running;
    std::string_view text = chat::run_decision::allowed;
    switch (decision) {
      case PermissionDecision::allowed: break;
      case PermissionDecision::always: text = chat::run_decision::always; break;
      case PermissionDecision::denied:
        text = chat::run_decision::denied;
        // Denied because the user stopped the chat meanwhile: it reads as a stop.
        state = call_cancel.is_cancelled() ? chat::run_state::stopped : chat::run_state::denied;
        break;
      // The decision's own word doubles as the run's state here and in the dismissed case.
      case PermissionDecision::expired: text = state = chat::run_decision::expired; break;
      case PermissionDecision::dismissed: text = state = chat::run_decision::dismissed; break;
    }
    run.decision = std::string(text);
    run.state = std::string(state);
    // The rule is kept only when the user allowed it for good; after any other answer the card
    // shows none.
    if (decision != PermissionDecision::always) run.rule.reset();
    return true;
  });
}

void update_command_run(app::App& app, std::string_view chat_id, std::string_view message_id,
                        const CommandRunChange& change) {
  // The change runs with card_lock held, so it must not wait or update a card itself: the mutex is
  // not recursive and would block on itself.
  update_card(app, chat_id, message_id, [&](chat::ToolBody& body) {
    change(*body.run);
    return true;
  });
}

// Like the two functions below, edits only the run it is given and stores nothing. A caller can
// apply it through update_command_run.
void mark_run_checking(chat::CommandRun& run, std::string device) {
  run.state = std::string(chat::run_state::checking);
  run.device = std::move(device);
}

void mark_run_allowed(chat::CommandRun& run) { run.state = std::string(chat::run_state::running); }

// Overwrites the reason and closes the run as denied, with an outcome saying that there was nobody
// to ask.
void mark_run_unanswered(chat::CommandRun& run, std::string reason) {
  run.state = std::string(chat::run_state::denied);
  run.reason = std::move(reason);
  run.outcome = std::string(chat::outcome_nobody_to_ask);
}

// ---- Sessions -------------------------------------------------------------

std::shared_ptr<tools::BashSession> find_command_session(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                                         std::string_view session_id) {
  // Chat and bot must match as well as the id, so a session of another chat or bot gives null. The
  // returned pointer keeps the session alive even if its entry is dropped meanwhile.
  return app.command_runs.entries.with_lock([&](const Entries& entries) -> SessionPtr {
    for (const CommandRunEntry& entry : entries) {
      if (entry.chat_id == chat_id && entry.bot_id == bot_id && holds_session(entry, session_id)) {
        return entry.session;
      }
    }
    return nullptr;
  });
}

bool is_session_registered(app::App& app, std::string_view session_id) {
  return app.command_runs.entries.with_lock([&](const Entries& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const CommandRunEntry& entry) { return holds_session(entry, session_id); });
  });
}

void forget_command_session(app::App& app, std::string_view session_id) {
  // The sessions leave the lock before they are let go: the last holder's
  // release ends the session.
  Entries dropped;
  app.command_runs.entries.with_lock([&](Entries& entries) {
    // The partition must be stable: the order of the remaining entries decides which session
    // session_started closes first.
    const auto split = std::stable_partition(
        entries.begin(), entries.end(), [&](const CommandRunEntry& entry) { return !holds_session(entry, session_id); });
    dropped.assign(std::make_move_iterator(split), std::make_move_iterator(entries.end()));
    entries.erase(split, entries.end());
  });
}

// Finds the card through the session's entry and rewrites it. False means that the session is not
// registered, has no card, or the card was not stored.
bool refresh_command_card(app::App& app, std::string_view session_id) {
  struct Card {
    std::string chat_id, message_id;
    SessionPtr session;
  };
  const std::optional<Card> card = app.command_runs.entries.with_lock([&](const Entries& entries) -> std::optional<Card> {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const CommandRunEntry& entry) { return holds_session(entry, session_id); });
    if (found == entries.end() || !found->message_id) return std::nullopt;
    // The copy holds the session, so the card can be written after the registry lock is gone even
    // if the entry is dropped in between.
    return Card{found->chat_id, *found->message_id, found->session};
  });
  if (!card) return false;
  return update_card(app, card->chat_id, card->message_id, [&](chat::ToolBody& body) {
    write_session_into(body, *card->session);
    return true;
  });
}

RunLimits command_run_limits(app::App& app) { return app.command_runs.limits.copy(); }

// Names the card to follow up when a command outlived its call and then ended by exit or signal.
// It reads the entry, so it has to be asked before forget_command_session removes it.
std::optional<FollowUp> command_follow_up(app::App& app, std::string_view session_id) {
  return app.command_runs.entries.with_lock([&](const Entries& entries) -> std::optional<FollowUp> {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const CommandRunEntry& entry) {
      return entry.outlived && holds_session(entry, session_id);
    });
    if (found == entries.end() || !found->message_id) return std::nullopt;
    const auto outcome = tools::bash_session_outcome(*found->session);
    // A session still running has nothing to report yet, and one that was stopped gets no
    // follow-up.
    if (!outcome || std::holds_alternative<agent::CommandStopped>(*outcome)) return std::nullopt;
    return FollowUp{found->chat_id, found->bot_id, *found->message_id};
  });
}

// Attaches the session to its card's entry, closes the oldest live sessions above the limit,
// writes the card, and starts the watcher last.
void session_started(const std::shared_ptr<app::App>& app, std::string_view chat_id, std::string_view bot_id,
                     std::string_view call_id, std::shared_ptr<tools::BashSession> session,
                     const boost::asio::any_io_executor& watchers) {
  const RunLimits limits = command_run_limits(*app);
  const std::vector<SessionPtr> evicted = app->command_runs.entries.with_lock([&](Entries& entries) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const CommandRunEntry& entry) {
      // Only an entry still without a session is taken, so a second session of the same call gets
      // an entry of its own, without a card.
      return entry.chat_id == chat_id && entry.bot_id == bot_id && entry.call_id == call_id && !entry.session;
    });
    if (found != entries.end()) {
      found->session = session;
    } else {
      entries.push_back(CommandRunEntry{std::string(chat_id), std::string(bot_id), std::string(call_id),
                                        std::nullopt, session, false});
    }
    std::vector<SessionPtr> live;
    for (const CommandRunEntry& entry : entries) {
      if (entry.session && !has_outcome(entry.session)) live.push_back(entry.session);
    }
    // Leaves in `live` just the sessions to close, oldest entry first: with a limit of 8 and 9
    // live, the first one. The comparison also keeps the unsigned subtraction from wrapping when
    // fewer are live. Age here is the entry's place in the registry, not the session's start time.
    if (live.size() > limits.max_live_runs) live.resize(live.size() - limits.max_live_runs);
    else live.clear();
    return live;
  });
  const std::string reason = chat::outcome_stopped_for_newer(limits.max_live_runs);
  // Closed outside the registry lock; the entries themselves stay where they are.
  for (const SessionPtr& old : evicted) tools::close_bash_session(*old, reason);
  // Must come before the next line, which moves `session` away.
  refresh_command_card(*app, session->id());
  spawn_detached(watchers, watch_command_session(app, std::move(session)));
}

void session_ended(app::App& app, std::string_view session_id) {
  // The order matters: the refresh finds the card through the entry that the next call removes.
  refresh_command_card(app, session_id);
  forget_command_session(app, session_id);
}


// ---- Stop rules -----------------------------------------------------------

void stop_chat_command_runs(app::App& app, std::string_view chat_id) {
  // Covers every bot of the chat; stop_bot_command_runs narrows the same stop to one of them.
  stop_picked_sessions(app, [&](const CommandRunEntry& entry) { return entry.chat_id == chat_id; },
                       chat::outcome_stopped);
}

void stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  stop_picked_sessions(
      app, [&](const CommandRunEntry& entry) { return entry.chat_id == chat_id && entry.bot_id == bot_id; },
      chat::outcome_stopped);
}

void stop_runs_of_deleted_chat_or_bot(app::App& app) {
  // Only the ids are copied, so the roster lock is released before the registry lock is taken.
  const auto chats = app.roster.state.with_lock([](const roster::RosterState& state) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const chat::Chat& chat : state.chats) out.emplace_back(chat.meta.id, chat.meta.bot_ids);
    return out;
  });
  const auto still_listed = [&](const CommandRunEntry& entry) {
    // An entry stays only while its chat exists and still lists its bot. If a chat of bots x and y
    // loses y, the entries of y go and those of x stay.
    return std::any_of(chats.begin(), chats.end(), [&](const auto& chat) {
      return chat.first == entry.chat_id &&
             std::find(chat.second.begin(), chat.second.end(), entry.bot_id) != chat.second.end();
    });
  };
  Entries dropped;
  // Unlike the other stop rules this one removes the entries first, so a later refresh finds no
  // card to write for a deleted chat or bot.
  app.command_runs.entries.with_lock([&](Entries& entries) {
    const auto split = std::stable_partition(entries.begin(), entries.end(), still_listed);
    dropped.assign(std::make_move_iterator(split), std::make_move_iterator(entries.end()));
    entries.erase(split, entries.end());
  });
  for (const CommandRunEntry& entry : dropped) {
    // Entries whose session never arrived are simply dropped.
    if (entry.session) tools::stop_bash_session(*entry.session, chat::outcome_stopped_by_deletion);
  }
}

void stop_command_sessions_on_quit(app::App& app) {
  const std::vector<SessionPtr> sessions = app.command_runs.entries.with_lock([](const Entries& entries) {
    std::vector<SessionPtr> out;
    for (const CommandRunEntry& entry : entries) {
      if (entry.session) out.push_back(entry.session);
    }
    return out;
  });
  for (const SessionPtr& session : sessions) {
    tools::stop_bash_session(*session, chat::outcome_stopped_at_quit);
    // Writes each card right here instead of leaving it to the session's watcher. The entry has to
    // be in the registry still, since the refresh looks the card up there.
    refresh_command_card(app, session->id());
  }
}

CommandRuns& room(app::App& app) { return app.command_runs; }
const CommandRuns& room(const app::App& app) { return app.command_runs; }

}  // namespace zelto::command_runs
