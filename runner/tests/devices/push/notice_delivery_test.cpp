/*
 * Drives the delivery of chat notifications from the call to the sealed push at a fake relay. Each
 * scene holds an app with a manual clock, a bot and an unread chat; a test sends a notice, and the
 * scene's loop runs the task, moving the clock from one deadline to the next. The tests then
 * compare three records: when pushes reached the relay, what the accepted ones say once opened
 * with the account key, and which log lines were written. Changes made while the task sleeps show
 * when a notice is dropped.
 */
#include "runner/src/devices/push/notice_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <chrono>
#include <string>
#include <vector>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/turn/turn_aftermath.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/devices/push/push_sealing.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::push {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeReply;

constexpr std::string_view push_path = "/v1/push";

// One Device with real machine keys on the fake relay, a bot "Ada" and an
// unread direct chat with it.
struct PushScene : sync::testing_support::SyncSetup {
  // Captures this one log target, so tests can compare the complete list of lines and not just
  // search it. The level is padded to five characters, which is why an expected warning starts
  // with a space.
  testing::LogCapture capture{"zelto::push=trace"};
  roster::Bot bot = AppFixture::sample_bot("bot-a", "Ada");
  chat::Chat chat = AppFixture::sample_chat("chat-1", {"bot-a"});
  // When each notice reached the relay, counted from the call.
  std::vector<Clock::Duration> arrivals;

  PushScene() : SyncSetup(true) {
    give_machine(true);
    register_on_relay();
    f.add_bot(bot);
    chat.meta.kind = "dm";
    // A chat with nothing unread gets no push, so without this no notice would leave the scene.
    chat.unread_count = 1;
    f.add_chat(chat);
  }

  std::size_t requests_to(std::string_view path) const {
    // Kept in a local so that both iterators come from the same list.
    const auto requests = relay.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
      return request.target == path;
    }));
  }

  // Sends the notice and runs its delivery task to its end on the App's
  // manual clock (relay replies are awaited in real time). `on_sleep` runs
  // whenever the task sleeps, before time moves.
  void send(std::string_view text, std::optional<std::string> message_id = std::nullopt,
            const std::function<void()>& on_sleep = {}) {
    deliver(send_push_notice(f.shared_app(), chat, bot, text, std::move(message_id)), on_sleep);
  }

  // Spawns the task and then alternates between running what is ready and moving the clock. When
  // no deadline is left it waits for the relay in real time, and a full second without a handler
  // counts as the end. Tasks spawned earlier on the same loop are driven along with this one.
  void deliver(Task<void> sending, const std::function<void()>& on_sleep = {}) {
    const Clock::TimePoint start = f.clock().now();
    spawn_detached(loop.executor(), std::move(sending));
    // Counting starts from zero in each call, so pushes from an earlier delivery on the same scene
    // would be recorded again. Deliver once per scene when `arrivals` matters.
    std::size_t seen = 0;
    // The bound stops a task that keeps setting new deadlines from hanging the test.
    for (int turns = 0; turns < 100000; ++turns) {
      loop.run_until_idle();
      // Must come before the clock moves: a push that arrived at 3 s would otherwise be stamped
      // with the next deadline, 5 s.
      for (const std::size_t count = requests_to(push_path); seen < count; ++seen) {
        arrivals.push_back(f.clock().now() - start);
      }
      if (auto next = f.clock().next_deadline()) {
        if (on_sleep) on_sleep();
        f.clock().advance_to(*next);
        continue;
      }
      // An io_context that ran out of work stays stopped, and `run_one_for` would then return 0 at
      // once. The restart makes the wait below a real one.
      loop.context().restart();
      if (loop.context().run_one_for(std::chrono::seconds(1)) == 0) break;
    }
  }

  // Sizes of the sealed bytes after base64url decoding, the measure that `max_sealed_notice_size`
  // is compared with.
  std::vector<std::size_t> sealed_sizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& ciphertext : relay.pushes()) sizes.push_back(decode_base64url(ciphertext).bytes.size());
    return sizes;
  }

  // Opens what the relay accepted; pushes answered with a scripted error are not among them. A
  // notice that does not open fails the test and is left out of the list, so the remaining checks
  // still run.
  std::vector<chat::PushNotice> delivered() const {
    std::vector<chat::PushNotice> notices;
    for (const std::string& ciphertext : relay.pushes()) {
      const Base64UrlDecoded sealed = decode_base64url(ciphertext);
      EXPECT_TRUE(sealed.ok());
      auto notice = open_push_notice(AppFixture::test_account_key(), sealed.bytes);
      EXPECT_TRUE(notice.ok()) << notice.error().message();
      if (notice.ok()) notices.push_back(*notice);
    }
    return notices;
  }

  std::vector<std::string> lines_with(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& line : capture.lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // Queues canned replies, one used up by each push. Once they are gone the relay accepts pushes
  // again, so `times` sets how many attempts fail.
  void script_pushes(std::uint16_t status, int times) {
    for (int i = 0; i < times; ++i) {
      relay.script("POST /v1/push", FakeReply::with_body(status, R"({"error":"relay says no"})"));
    }
  }

  // The returned message carries the id under which the card was stored, which a notice needs to
  // refer to it.
  chat::Message store_card(chat::Body body) {
    const chat::Message message = roster::new_message(chat.meta.id, chat::BotAuthor{bot.id}, std::move(body), f.clock());
    EXPECT_TRUE(roster::store_message(f.app(), message, false).ok());
    return message;
  }
};

chat::PermissionBody pending_card() {
  chat::PermissionBody card;
  card.summary = "Allow Ada to send mail?";
  card.decision = std::string(chat::card_decision::pending);
  return card;
}

TEST(PushNotice, ADirectChatsReplyReachesTheRelaySealedAfterThreeSeconds) {
  PushScene scene;
  // The first attempt waits three seconds on the manual clock, which leaves time for the chat to
  // be read here first.
  scene.send("hi");
  EXPECT_EQ(scene.arrivals, std::vector<Clock::Duration>{3s});
  EXPECT_EQ(scene.delivered(), (std::vector<chat::PushNotice>{{"Ada", std::nullopt, "hi", "chat-1"}}));
  // No subtitle member at all, not a null.
  EXPECT_EQ(chat::push_notice_json(scene.delivered().front()), R"({"title":"Ada","body":"hi","chat_id":"chat-1"})");

  // The list also holds the sign-in requests made on the way, so the push has to be searched for.
  const auto requests = scene.relay.requests();
  const auto post = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == push_path; });
  ASSERT_NE(post, requests.end());
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(testing::header_value(*post, "authorization"), "Bearer " + scene.relay.tokens().back());
  EXPECT_EQ(testing::header_value(*post, "zelto-protocol"), "2");
  EXPECT_EQ(scene.lines_with("pushed a chat notification"),
            std::vector<std::string>{"DEBUG pushed a chat notification queued=1"});
}

TEST(PushNotice, AGroupNamesItsTitleOrItsBots) {
  struct Case {
    const char* label;
    std::optional<std::string> title;
    std::vector<std::string> bot_ids;
    std::optional<std::string> subtitle;
  };
  // A title of blanks counts as none, and the bots are named instead. A bot missing from the
  // roster appears by its id, as `bot-gone` does.
  const Case cases[] = {
      {"titled", "Team", {"bot-a"}, "Team"},
      {"blank title", "  ", {"bot-a", "bot-gone"}, "Ada, bot-gone"},
      {"no title", std::nullopt, {"bot-a"}, "Ada"},
  };
  for (const Case& c : cases) {
    PushScene scene;
    scene.chat.meta.kind = "group";
    scene.chat.meta.title = c.title;
    scene.chat.meta.bot_ids = c.bot_ids;
    // The scene's constructor stored this chat as a direct one, so the changed copy has to be put
    // into the app again.
    scene.f.add_chat(scene.chat);
    // Runs of spaces and newlines shrink to one space and the ends are trimmed, as the expected
    // body shows.
    scene.send("  several   words\n\nhere ");
    EXPECT_EQ(scene.delivered(), (std::vector<chat::PushNotice>{{"Ada", c.subtitle, "several words here", "chat-1"}}))
        << c.label;
  }
}

TEST(PushNotice, RetriesBrieflyAndOnlyWhatAnotherAttemptCouldChange) {
  // 503 every time: attempts 0, 2, 6, 14, 30 and 60 s after the first.
  {
    PushScene scene;
    // More failures than the six attempts can use up, so the relay does not recover within the
    // window.
    scene.script_pushes(503, 10);
    scene.send("hi");
    // The waits between attempts are 2, 4, 8, 16 and 30 s: 3 + 2 = 5, + 4 = 9, + 8 = 17, + 16 =
    // 33, + 30 = 63. The last one is 30 and not 32, which ends the attempts 60 s after the first.
    EXPECT_EQ(scene.arrivals, (std::vector<Clock::Duration>{3s, 5s, 9s, 17s, 33s, 63s}));
    // Six attempts give five retry lines, since the last attempt writes the giving-up line
    // instead.
    EXPECT_EQ(scene.lines_with("retry_in=").size(), 5u);
    EXPECT_EQ(scene.lines_with("retry_in=").front(),
              "DEBUG pushing a chat notification error=relay says no retry_in=2");
    EXPECT_EQ(scene.lines_with("giving up"),
              std::vector<std::string>{" WARN pushing a chat notification; giving up error=relay says no"});
  }
  // A refusal of this notice: one line, no retry.
  {
    PushScene scene;
    scene.script_pushes(403, 1);
    scene.send("hi");
    EXPECT_EQ(scene.arrivals, std::vector<Clock::Duration>{3s});
    // Both the retry line and the giving-up line contain this text too, so a single match rules
    // them out.
    EXPECT_EQ(scene.lines_with("pushing a chat notification"),
              std::vector<std::string>{"DEBUG pushing a chat notification error=relay says no"});
  }
  // Too many requests: tried again.
  {
    PushScene scene;
    scene.script_pushes(429, 1);
    scene.send("hi");
    EXPECT_EQ(scene.arrivals, (std::vector<Clock::Duration>{3s, 5s}));
    EXPECT_EQ(scene.delivered().size(), 1u);
  }
  // An expired token: forgotten, and the next attempt signs in again.
  {
    PushScene scene;
    scene.script_pushes(401, 1);
    scene.send("hi");
    EXPECT_EQ(scene.arrivals, (std::vector<Clock::Duration>{3s, 5s}));
    // One challenge for the token that was refused and one for its replacement.
    EXPECT_EQ(scene.requests_to("/v1/auth/challenge"), 2u);
    EXPECT_EQ(scene.delivered().size(), 1u);
  }
}

// Ten notices at once against a relay that fails every push for longer
// than the window: each one ends with its own giving-up line, and one whose
// chat is read meanwhile with its own line too.
TEST(PushNotice, EveryNoticeOfManyEndsWithItsLine) {
  PushScene scene;
  // Ten notices with six attempts each need at most 60 replies, so the failures cannot run out.
  scene.script_pushes(500, 200);
  chat::Chat other = AppFixture::sample_chat("chat-2", {"bot-a"});
  other.meta.kind = "dm";
  other.unread_count = 1;
  scene.f.add_chat(other);
  for (int i = 0; i < 8; ++i) spawn_detached(scene.loop.executor(), send_push_notice(scene.f.shared_app(), scene.chat, scene.bot, "hi " + std::to_string(i)));
  spawn_detached(scene.loop.executor(), send_push_notice(scene.f.shared_app(), other, scene.bot, "read soon"));
  int sleeps = 0;
  scene.send("last", std::nullopt, [&] {
    // The callback runs before each move of the clock, so at the third sleep it has moved just
    // twice and the window is still open. The second chat is read here, and its notice stops at a
    // later check.
    if (++sleeps == 3) {
      scene.f.app().roster.state.with_lock([](roster::RosterState& state) { roster::find_chat_in(state, "chat-2")->unread_count = 0; });
    }
  });
  EXPECT_TRUE(scene.delivered().empty());
  // The eight numbered notices and "last" give up; "read soon" accounts for the tenth line.
  EXPECT_EQ(scene.lines_with("giving up").size(), 9u);
  EXPECT_EQ(scene.lines_with("no longer wanted").size(), 1u);
}

// A relay that answers 500 to every push for 90 s, while ten notices are
// sent, in five arrangements over that time and after it: each notice ends
// once, delivered or with its giving-up line, and one sent once the relay
// takes pushes again is delivered. The relay tells the time of an attempt
// from its notice and its count (3, 5, 9, 17, 33 and 63 s after the call),
// as the manual clock moves on while a request is on its way; for the same
// reason which of the others outlast the failures is not fixed.
TEST(PushNotice, ThroughNinetySecondsOfFailedPushesEachNoticeEndsOnceDeliveredOrWithItsLine) {
  struct Case {
    const char* label;
    Clock::Duration first;
    Clock::Duration step;
  };
  // The starts are `first + i * step`. With 62 s and 4 s they run from 62 to 98 s, so the last
  // three, at 90, 94 and 98 s, are sent once the relay has recovered.
  const Case cases[] = {
      {"all at once", 0s, 0s},
      {"one every 8 s from 2 s", 2s, 8s},
      {"one every 5 s from 20 s", 20s, 5s},
      {"one every 4 s from 62 s", 62s, 4s},
      {"one every 11 s from 1 s", 1s, 11s},
  };
  constexpr Clock::Duration failing_for = 90s;
  constexpr std::array<Clock::Duration, 6> attempts_after{3s, 5s, 9s, 17s, 33s, 63s};
  for (const Case& c : cases) {
    PushScene scene;
    std::map<std::string, Clock::Duration> sent_at;
    std::vector<std::string> sent_after;
    std::size_t meeting_failures = 0;
    for (int i = 0; i < 10; ++i) {
      const Clock::Duration at = c.first + i * c.step;
      const std::string text = "notice " + std::to_string(i);
      sent_at[text] = at;
      if (at >= failing_for) sent_after.push_back(text);
      // Counts the notices whose first attempt is due while the relay still fails. Each of these
      // needs at least one more request, which the lower bound at the end of the loop relies on.
      if (at + attempts_after.front() < failing_for) ++meeting_failures;
    }
    std::mutex mutex;
    std::map<std::string, std::size_t> attempts;
    // Decides for each push whether it is to fail, by the time its attempt is due and not by the
    // clock. A notice sent at 62 s is due at 65, 67, 71, 79 and 95 s: four failures, then a
    // delivery. One sent before 27 s has its sixth attempt before 90 s and gives up.
    scene.relay.on_request([&](const testing::RecordedRequest& request) {
      if (request.target != push_path) return;
      const Result<json::Value> body = json::parse(request.body);
      const json::Value* ciphertext = body.ok() ? body->find("ciphertext") : nullptr;
      if (ciphertext == nullptr || !ciphertext->is_string()) return;
      const auto notice =
          open_push_notice(AppFixture::test_account_key(), decode_base64url(ciphertext->as_string()).bytes);
      if (!notice.ok() || !sent_at.contains(notice->body)) return;
      // Held while the count is read and raised, so two calls of this hook cannot take the same
      // attempt number.
      std::lock_guard lock(mutex);
      const std::size_t attempt = attempts[notice->body]++;
      if (attempt < attempts_after.size() && sent_at[notice->body] + attempts_after[attempt] < failing_for) {
        scene.relay.script("POST /v1/push", FakeReply::with_body(500, R"({"error":"relay says no"})"));
      }
    });
    for (const auto& [text, at] : sent_at) {
      // The coroutine lambda captures nothing on purpose. Its parameters are copied into the
      // coroutine's frame, whereas captures would live in the closure, which is gone when this
      // statement ends while the task still sleeps.
      spawn_detached(scene.loop.executor(),
                     [](std::shared_ptr<app::App> app, chat::Chat chat, roster::Bot bot, std::string text,
                        Clock::Duration at) -> Task<void> {
                       co_await app::clock(*app).sleep_until(app::clock(*app).now() + at);
                       co_await send_push_notice(app, chat, bot, text);
                     }(scene.f.shared_app(), scene.chat, scene.bot, text, at));
    }
    // An empty task: the call is made for its loop, which runs the ten tasks spawned above to
    // their end.
    scene.deliver([]() -> Task<void> { co_return; }());
    std::set<std::string> delivered;
    for (const chat::PushNotice& notice : scene.delivered()) {
      EXPECT_TRUE(delivered.insert(notice.body).second) << c.label << ": " << notice.body << " arrived twice";
    }
    // Together with the check for duplicates, this shows that no notice was lost and none ended
    // twice.
    EXPECT_EQ(delivered.size() + scene.lines_with("giving up").size(), 10u) << c.label;
    EXPECT_EQ(scene.lines_with("pushed a chat notification").size(), delivered.size()) << c.label;
    EXPECT_TRUE(scene.lines_with("no longer wanted").empty()) << c.label;
    for (const std::string& text : sent_after) EXPECT_TRUE(delivered.contains(text)) << c.label << ": " << text;
    // One request for each of the ten notices, plus a second for those that met a failure first.
    // In the case from 62 s that is 10 + 7 = 17.
    EXPECT_GE(scene.requests_to(push_path), 10u + meeting_failures) << c.label;
  }
}

TEST(PushNotice, ARelayThatCannotBeReachedIsTriedUntilTheWindowCloses) {
  PushScene scene;
  // Set after the scene has registered, so the account is in order and just the connection fails.
  // The fake relay sees none of these attempts, so the log lines are counted here.
  scene.f.set_variable("ZELTO_RELAY_URL", "http://127.0.0.1:1");
  scene.send("hi");
  EXPECT_EQ(scene.lines_with("retry_in=").size(), 5u);
  ASSERT_EQ(scene.lines_with("giving up").size(), 1u);
  EXPECT_NE(scene.lines_with("giving up").front().find("relay unreachable"), std::string::npos);
}

TEST(PushNotice, ANoticeNoLongerWantedIsDroppedWithItsLine) {
  struct Case {
    const char* label;
    std::function<void(PushScene&)> meanwhile;
  };
  const Case cases[] = {
      {"the chat is opened here", [](PushScene& s) { roster::set_watched_chat(s.f.app(), std::string("chat-1")); }},
      {"the identity is forgotten",
       [](PushScene& s) { s.f.app().identity.machine.with_lock([](auto& machine) { machine.reset(); }); }},
      {"the account key changes",
       [](PushScene& s) {
         // Still 32 bytes long, so the key differs in value and not in form. The notice is
         // dropped, not sealed with the new key.
         s.f.app().identity.machine.with_lock([](auto& machine) { machine->account_dek = encode_base64url(std::vector<std::uint8_t>(32, 7)); });
       }},
      {"the chat is read", [](PushScene& s) {
         s.f.app().roster.state.with_lock([](roster::RosterState& state) { roster::find_chat_in(state, "chat-1")->unread_count = 0; });
       }},
  };
  for (const Case& c : cases) {
    PushScene scene;
    bool changed = false;
    scene.send("hi", std::nullopt, [&] {
      // Makes the change once, during the first sleep. That is the three-second delay before the
      // first attempt, so no push may have gone out.
      if (!std::exchange(changed, true)) c.meanwhile(scene);
    });
    EXPECT_TRUE(changed) << c.label;
    EXPECT_TRUE(scene.arrivals.empty()) << c.label;
    // Compares the whole log: one line, with no retry or giving-up line beside it.
    EXPECT_EQ(scene.capture.lines(), std::vector<std::string>{"DEBUG pushing a chat notification; no longer wanted"})
        << c.label;
  }
}

TEST(PushNotice, ACardIsPushedOnlyWhileItStillWaits) {
  {
    PushScene scene;
    const chat::Message card = scene.store_card(pending_card());
    scene.send("Confirmation needed: Allow Ada to send mail?", card.id);
    EXPECT_EQ(scene.arrivals, std::vector<Clock::Duration>{3s});
  }
  {
    PushScene scene;
    chat::Message card = scene.store_card(pending_card());
    bool answered = false;
    scene.send("Confirmation needed: Allow Ada to send mail?", card.id, [&] {
      // The first sleep answers the card and later ones do nothing. The card is stored again under
      // its old id, so the waiting notice finds the new decision.
      if (std::exchange(answered, true)) return;
      std::get<chat::PermissionBody>(card.body).decision = std::string(chat::card_decision::allowed);
      EXPECT_TRUE(roster::store_message(scene.f.app(), card, false).ok());
    });
    EXPECT_TRUE(scene.arrivals.empty());
  }
}

TEST(PushNotice, WhetherAMessageDeservesAPush) {
  PushScene scene;
  const chat::Message pending = scene.store_card(pending_card());
  chat::PermissionBody answered_card = pending_card();
  answered_card.decision = std::string(chat::card_decision::denied);
  const chat::Message answered = scene.store_card(answered_card);
  const chat::Message text = scene.store_card(chat::TextBody{"done", {}, {}});

  struct Case {
    const char* label;
    std::string chat_id;
    std::optional<std::string> message_id;
    bool expected;
  };
  // Without a message id the chat alone decides. With one, the message must be stored and be a
  // permission card that is still pending, so even an unanswered text does not qualify.
  const Case cases[] = {
      {"no message", "chat-1", std::nullopt, true},
      {"unknown chat", "chat-x", std::nullopt, false},
      {"a message not stored", "chat-1", std::string("msg-missing"), false},
      {"a pending card", "chat-1", pending.id, true},
      {"an answered card", "chat-1", answered.id, false},
      {"a text", "chat-1", text.id, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_push_worthy(scene.f.app(), c.chat_id, c.message_id), c.expected) << c.label;
  }
  roster::set_watched_chat(scene.f.app(), std::string("chat-1"));
  EXPECT_FALSE(message_push_worthy(scene.f.app(), "chat-1", std::nullopt)) << "watched";
  // Stops watching the chat first, so that the next check fails for the missing unread count
  // alone.
  roster::set_watched_chat(scene.f.app(), std::nullopt);
  scene.f.app().roster.state.with_lock([](roster::RosterState& state) { roster::find_chat_in(state, "chat-1")->unread_count = 0; });
  EXPECT_FALSE(message_push_worthy(scene.f.app(), "chat-1", std::nullopt)) << "nothing unread";
}

TEST(PushNotice, NothingHappensWithoutARelayOrKeys) {
  {
    PushScene scene;
    scene.f.set_variable("ZELTO_RELAY_URL", std::nullopt);
    scene.send("hi");
    EXPECT_TRUE(scene.arrivals.empty());
    EXPECT_TRUE(scene.capture.lines().empty());
  }
  {
    PushScene scene;
    // The identity is gone before the call, so the notice ends without a log line or even a
    // sign-in request. Losing it during the delay does write a line, as the test of dropped
    // notices shows.
    scene.f.app().identity.machine.with_lock([](auto& machine) { machine.reset(); });
    scene.send("hi");
    EXPECT_TRUE(scene.relay.requests().empty());
    EXPECT_TRUE(scene.capture.lines().empty());
  }
}

TEST(PushNotice, ALargeNoticeIsShrunkByHalvingItsBody) {
  std::string reply;
  for (int i = 0; i < 200000; ++i) reply += "word ";  // a megabyte
  // A bot name that leaves room for about 180 characters of body: one
  // halving.
  {
    PushScene scene;
    scene.bot.name = std::string(2150, 'n');
    scene.send(reply);
    ASSERT_EQ(scene.delivered().size(), 1u);
    // 140 characters are 28 times "word ", so the cut keeps the trailing space before the
    // ellipsis.
    EXPECT_EQ(scene.delivered().front().body, reply.substr(0, 140) + "…");
    EXPECT_LE(scene.sealed_sizes().front(), max_sealed_notice_size);
  }
  // A name so long nothing fits: halved down to 20 characters, then sent.
  {
    PushScene scene;
    scene.bot.name = std::string(4000, 'n');
    scene.send(reply);
    ASSERT_EQ(scene.delivered().size(), 1u);
    // The cut counts characters and not words: 18 of them end in the middle of the fourth "word".
    EXPECT_EQ(scene.delivered().front().body, reply.substr(0, 18) + "…");
    // The size limit gives way here: at the shortest body the notice is sent although it is still
    // too large.
    EXPECT_GT(scene.sealed_sizes().front(), max_sealed_notice_size);
  }
}

TEST(PushNotice, TheTurnsAftermathPushesTheReply) {
  PushScene scene;
  const auto aftermath = turn::push_notice_and_daily_log(std::make_shared<runner_tools::MemoryFileOperations>());
  // Goes through the object a turn uses, and expects the same delay and the same notice as a
  // direct call. The text of a failed reply is pushed like any other.
  scene.deliver(aftermath->send_push_notice(scene.f.shared_app(), scene.chat, scene.bot, "Reply failed: boom"));
  EXPECT_EQ(scene.arrivals, std::vector<Clock::Duration>{3s});
  EXPECT_EQ(scene.delivered(), (std::vector<chat::PushNotice>{{"Ada", std::nullopt, "Reply failed: boom", "chat-1"}}));
}

}  // namespace
}  // namespace zelto::push
