/*
 * Checks how a chat message written during a running turn reaches that turn, and what it does to
 * permission requests waiting in its chat. A test marks a turn with the sending half of a channel,
 * gives messages to steer_running_turn and reads the receiving half to see what was queued.
 * Requests are put into the app's pending map by hand, and their outcomes are read from oneshot
 * receivers. The mark has to be set before steering, since it is what connects a chat to its
 * turn's queue.
 */
#include "runner/src/bots/turn/steering.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "agent/src/messages/custom_kinds.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/pending_permission_ids.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;

// A permission request waiting in each chat, "p-{chat}", answered into
// the receivers.
std::map<std::string, OneshotReceiver<jobs::PermissionOutcome>> ask_in(app::App& app,
                                                                      std::initializer_list<std::string> chats) {
  std::map<std::string, OneshotReceiver<jobs::PermissionOutcome>> answers;
  for (const std::string& chat : chats) {
    auto [sender, receiver] = oneshot<jobs::PermissionOutcome>();
    // The map is shared app state, so it is changed under its lock. The sender moves into the
    // entry, which leaves the app as the one side able to answer.
    app.jobs.pending_permissions.with_lock([&](jobs::PendingPermissions& pending) {
      pending.emplace("p-" + chat, jobs::PendingPermission{chat, std::move(sender)});
    });
    answers.emplace(chat, std::move(receiver));
  }
  return answers;
}

TEST(Steering, OnlyCompleteUserMessagesReachTheRunningTurn) {
  AppFixture f;
  // Four situations: c1 has a turn with a queue, g1 a turn without one, "idle" no turn, and
  // "other" is sent no message.
  auto answers = ask_in(f.app(), {"c1", "g1", "idle", "other"});
  auto [sender, receiver] = unbounded_channel<chat::Message>();
  jobs::mark_chat_turn(f.app(), "c1", "job-1", sender);
  jobs::mark_chat_turn(f.app(), "g1", "job-2", std::nullopt);  // a group turn registers no queue

  chat::Message typing = testing::user_text("m0", "c1", "typ", 1);
  // Still being written, so it must neither enter the queue nor settle a request; the bot's reply
  // below must do neither as well.
  typing.state = chat::StreamingState{};
  steer_running_turn(f.app(), typing);
  steer_running_turn(f.app(), testing::bot_text("m1", "c1", "b1", "reply", 2));
  EXPECT_EQ(testing::pending_permission_ids(f.app()), (std::vector<std::string>{"p-c1", "p-g1", "p-idle", "p-other"}));

  const chat::Message asked = testing::user_text("m2", "c1", "and this", 3.25);
  steer_running_turn(f.app(), asked);
  steer_running_turn(f.app(), testing::user_text("m3", "g1", "group", 4));
  steer_running_turn(f.app(), testing::user_text("m4", "idle", "no turn", 5));
  // The user's message supersedes the requests of its chat, and only those.
  EXPECT_EQ(testing::pending_permission_ids(f.app()), std::vector<std::string>{"p-other"});
  for (const char* chat : {"c1", "g1", "idle"}) {
    EXPECT_EQ(answers.at(chat).try_receive(), std::optional(jobs::PermissionOutcome::superseded)) << chat;
  }
  // Empty because the request is still pending, as the list above shows.
  EXPECT_EQ(answers.at("other").try_receive(), std::nullopt);

  auto queued = receiver.try_receive();
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, asked);
  // One message in total: the unfinished one, the bot's reply and those of the other chats did not
  // land in c1's queue.
  EXPECT_FALSE(receiver.try_receive());

  const agent::CustomMessage steering = steering_agent_message(asked);
  EXPECT_EQ(steering.kind.view(), agent::steering_kind);
  // created_at counts seconds and the timestamp milliseconds, so 3.25 becomes 3250.
  EXPECT_EQ(steering.timestamp, 3250);
  EXPECT_EQ(steering.data.get(), chat::write_message_value(asked));
}

TEST(Steering, AStoppedTurnTakesNoMoreSteering) {
  AppFixture f;
  auto [sender, receiver] = unbounded_channel<chat::Message>();
  CancellationToken turn;
  // Passing the token ties the mark to the turn's cancellation: after cancel() the lookup finds no
  // handle, though nobody has unmarked the chat.
  jobs::mark_chat_turn(f.app(), "c1", "job-1", sender, turn);
  steer_running_turn(f.app(), testing::user_text("m1", "c1", "first", 1));
  turn.cancel();
  EXPECT_FALSE(jobs::chat_turn_handle(f.app(), "c1"));
  steer_running_turn(f.app(), testing::user_text("m2", "c1", "after the stop", 2));
  auto queued = receiver.try_receive();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->id, "m1");
  EXPECT_FALSE(receiver.try_receive());
  // The stopped turn's end leaves a newer turn's mark in place.
  jobs::mark_chat_turn(f.app(), "c1", "job-2", sender);
  // Removal needs the job id to match the mark. Going by the chat alone, a late end of job-1 would
  // cut job-2 off from steering.
  jobs::unmark_chat_turn(f.app(), "c1", "job-1");
  EXPECT_TRUE(jobs::chat_turn_handle(f.app(), "c1"));
}

}  // namespace
}  // namespace zelto::turn
