// The local API's event frames: every name with its exact text, the roster
// event's mixed forms, and the relay records inside events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/api_event.hpp"

namespace zelto::roster {
namespace {

// The two empty members of the text body and the unset optional parts of the message leave no
// trace in the written text. Giving one of them a value here means changing MESSAGE below as well,
// as the two must describe the same message.
chat::Message short_message() {
  chat::Message m;
  m.id = "m";
  m.chat_id = "c";
  m.author = chat::BotAuthor{"b"};
  m.body = chat::TextBody{"hi", {}, {}};
  m.state = chat::CompleteState{};
  m.created_at = 2.0;
  return m;
}

// This is a macro because neighbouring string literals join at compile time, which a named
// constant would not do. In the rows below it sits between the opening of the frame and a closing
// pair of braces, one for data and one for the frame.
#define MESSAGE                                                                                    \
  R"({"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"hi"},)" \
  R"("state":{"kind":"complete"},"created_at":2.0})"

// The text must be valid JSON, as the result is unwrapped without a check. Key order in it does
// not matter: trees are written with sorted keys, and several callers pass keys unsorted to show
// this.
json::Value tree(std::string_view text) { return json::parse(text).value(); }

// Each frame is checked for its name, its exact text and its two members. Payloads held as trees
// (snapshot, the paired device, sap.changed) come out with sorted keys, while typed payloads keep
// their declared order, so job.retry has attempt before max_attempts and delay_ms. Unset values
// differ by member: relay.status writes url and error as null, while job.finished ends with its
// routine_id.
TEST(ApiEvent, EveryNameWithItsText) {
  const struct Case {
    Event event;
    std::string_view name;
    std::string_view text;
  } cases[] = {
      {SnapshotEvent{tree(R"({"version":"0.1.9","bots":[],"auto_review":{"rules":[],"is_enabled":true}})")},
       "snapshot",
       R"({"event":"snapshot","data":{"auto_review":{"is_enabled":true,"rules":[]},"bots":[],"version":"0.1.9"}})"},
      {RosterChangedEvent{}, "roster.changed",
       R"({"event":"roster.changed","data":{"devices":[],"bots":[],"chats":[],"routines":[],)"
       R"("auto_review":{"is_enabled":true,"rules":[]},"providers":[],"models":[]}})"},
      {MessageAddedEvent{{"c", short_message()}}, "message.added",
       R"({"event":"message.added","data":{"chat_id":"c","message":)" MESSAGE "}}"},
      {MessageUpdatedEvent{{"c", short_message()}}, "message.updated",
       R"({"event":"message.updated","data":{"chat_id":"c","message":)" MESSAGE "}}"},
      {MessageRemovedEvent{{"c", "m"}}, "message.removed",
       R"({"event":"message.removed","data":{"chat_id":"c","message_id":"m"}})"},
      {ChatRemovedEvent{{"c"}}, "chat.removed", R"({"event":"chat.removed","data":{"chat_id":"c"}})"},
      {JobStartedEvent{{"c", "b", "job-1"}}, "job.started",
       R"({"event":"job.started","data":{"chat_id":"c","bot_id":"b","job_id":"job-1"}})"},
      {JobFinishedEvent{{"c", "b", "job-1", "rt-1"}}, "job.finished",
       R"({"event":"job.finished","data":{"chat_id":"c","bot_id":"b","job_id":"job-1","routine_id":"rt-1"}})"},
      {JobRetryEvent{{"c", "b", 2, 5, 4000, "overloaded"}}, "job.retry",
       R"({"event":"job.retry","data":{"chat_id":"c","bot_id":"b","attempt":2,"max_attempts":5,"delay_ms":4000,)"
       R"("error":"overloaded"}})"},
      {JobThinkingEvent{{"c", "b"}}, "job.thinking", R"({"event":"job.thinking","data":{"chat_id":"c","bot_id":"b"}})"},
      {ChatUsageEvent{{"c", chat::ChatUsage{160, 200000, 140, 20, 30, 0.5, 1, "m", 2.0}}}, "chat.usage",
       R"({"event":"chat.usage","data":{"chat_id":"c","usage":{"context_tokens":160,"context_window":200000,)"
       R"("input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.5,"turns":1,"model":"m",)"
       R"("updated_at":2.0}}})"},
      {RelayStatusEvent{}, "relay.status",
       R"({"event":"relay.status","data":{"connected":false,"url":null,"update_required":false,"error":null}})"},
      {RelayStatusEvent{{true, "https://relay.example/v1", true, RelayError{"gone", true}}}, "relay.status",
       R"({"event":"relay.status","data":{"connected":true,"url":"https://relay.example/v1","update_required":true,)"
       R"("error":{"message":"gone","unknown_machine":true}}})"},
      {ProviderAuthEvent{{"chatgpt", "https://auth.example/?a=1&b=2"}}, "provider.auth",
       R"({"event":"provider.auth","data":{"kind":"chatgpt","url":"https://auth.example/?a=1&b=2"}})"},
      {PluginAuthEvent{{"p", "s1", "https://x/cb"}}, "plugin.auth",
       R"({"event":"plugin.auth","data":{"plugin_id":"p","sign_in":"s1","url":"https://x/cb"}})"},
      {PluginAuthDoneEvent{{"p", "s1"}}, "plugin.auth.done",
       R"({"event":"plugin.auth.done","data":{"plugin_id":"p","sign_in":"s1"}})"},
      {PairPostedEvent{{"n1"}}, "pair.posted", R"({"event":"pair.posted","data":{"nonce":"n1"}})"},
      {PairCompletedEvent{{"n1", tree(R"({"os":"linux","name":"Laptop","model":"PC","id":"d1"})")}}, "pair.completed",
       R"({"event":"pair.completed","data":{"nonce":"n1","device":{"id":"d1","model":"PC","name":"Laptop","os":"linux"}}})"},
      {SapChangedEvent{tree(R"({"vpnClients":[{"name":"WireGuard","installed":true,"connected":null}],"bridge":null})")},
       "sap.changed",
       R"({"event":"sap.changed","data":{"bridge":null,"vpnClients":[{"connected":null,"installed":true,"name":"WireGuard"}]}})"},
      {SapChangedEvent{json::Value()}, "sap.changed", R"({"event":"sap.changed","data":null})"},
      {IdentityChangedEvent{{true}}, "identity.changed", R"({"event":"identity.changed","data":{"has_identity":true}})"},
  };
  // Collects the names with neighbouring repeats folded into one. The table has 21 rows, and
  // relay.status and sap.changed have two each, which leaves 19. Rows of one name must therefore
  // stay next to each other; moving the second relay.status row elsewhere would give 20.
  std::vector<std::string_view> names_seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_name_text(event_name(c.event)), c.name);
    EXPECT_EQ(event_json(c.event), c.text);
    // The string starts non-empty to prove that the writer appends. A writer that cleared or
    // replaced its target would lose the leading x and fail the comparison below.
    std::string out = "x";
    write_event_json(out, c.event);
    EXPECT_EQ(out, "x" + std::string(c.text));
    // Parses the expected text, not the written one. The comparison above ties the two together,
    // so this mainly guards the table against a row that is malformed or has a stray member.
    const auto frame = json::parse(c.text);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->as_object().size(), 2u) << "exactly event and data";
    if (names_seen.empty() || names_seen.back() != c.name) names_seen.push_back(c.name);
  }
  // The number has to grow with each new event name that gets a row. The check counts only; it
  // does not compare the order of the rows with the enum.
  EXPECT_EQ(names_seen.size(), 19u) << "one case per event name, in declaration order";
}

TEST(ApiEvent, MutedNames) {
  // The complete list of names dropped while muted. A name missing here is expected to pass, so a
  // new event counts as not dropped until it is added, and job.started or relay.status still get
  // through.
  const std::vector<std::string_view> muted = {"roster.changed", "message.added", "message.updated",
                                               "message.removed", "chat.removed", "chat.usage"};
  // Walks the name table rather than a list of its own, so new names are covered without a change
  // here. The cast relies on the enumerators running from 0 without gaps in the order of that
  // table; otherwise a name would be checked against another event's rule.
  for (std::size_t i = 0; i < json::fields<EventName>.names.size(); ++i) {
    const auto name = static_cast<EventName>(i);
    const bool expected = std::find(muted.begin(), muted.end(), event_name_text(name)) != muted.end();
    EXPECT_EQ(is_dropped_while_muted(name), expected) << event_name_text(name);
  }
}

// One payload combines both ways of writing. Bots, chats, auto_review and providers are typed
// records with a fixed member order, and devices, routines and models are trees with sorted keys,
// so the model given as provider, id, levels is written as id, levels, provider.
TEST(ApiEvent, RosterChangedMixesItsForms) {
  RosterChangedData data;
  // Device, routine and model views come as value trees in any key order.
  data.devices = {tree(R"({"os":"linux","name":"Laptop","id":"d1","is_this_device":true})")};
  // The bot's description and instructions are left unset and still appear, as empty texts, so a
  // reader of the frame can count on both keys.
  Bot bot;
  bot.id = "bot-1";
  bot.name = "Ada";
  bot.symbol_name = "sparkles";
  bot.accent = "indigo";
  bot.runner_id = "d1";
  bot.provider = "deepseek";
  bot.created_at = 1.0;
  data.bots = {bot};
  // The two empty optionals behave differently: the missing title is written as null, but the
  // missing owner leaves out owner_bot_id altogether. The second chat sets both, so each is seen
  // with and without a value.
  chat::ChatMeta meta{"chat-1", "dm", std::nullopt, {"bot-1"}, std::nullopt, false, 3.0};
  // A view adds unread_count and usage to the members of its chat on the same level, with no
  // nested object. The first chat has no usage and the key is absent, not null; the second gives
  // each usage member a different number, so that swapped fields would show.
  data.chats = {chat::ChatView{meta, 2, std::nullopt},
                chat::ChatView{chat::ChatMeta{"chat-2", "group", "Team", {}, "bot-1", true, 4.5}, 0,
                               chat::ChatUsage{1, 2, 3, 4, 5, 0.25, 6, "m", 7.0}}};
  data.routines = {tree(R"({"name":"Daily","id":"rt-1","next_run_at":null})")};
  // Review is switched off here because a default payload has it on, as the empty roster.changed
  // row above shows. The rule's last member is unset and leaves no key.
  data.auto_review = AutoReview{false, {AutoReviewRule{"r1", "Reading files", "allow", std::nullopt}}};
  data.providers = {ProviderStatus{"deepseek", false, "Not connected"}};
  data.models = {tree(R"({"provider":"deepseek","id":"deepseek-chat","levels":[]})")};
  EXPECT_EQ(event_json(RosterChangedEvent{data}),
            R"({"event":"roster.changed","data":{)"
            R"("devices":[{"id":"d1","is_this_device":true,"name":"Laptop","os":"linux"}],)"
            R"("bots":[{"id":"bot-1","name":"Ada","description":"","symbol_name":"sparkles","accent":"indigo",)"
            R"("runner_id":"d1","provider":"deepseek","instructions":"","created_at":1.0}],)"
            R"("chats":[{"id":"chat-1","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,)"
            R"("created_at":3.0,"unread_count":2},)"
            R"({"id":"chat-2","kind":"group","title":"Team","bot_ids":[],"owner_bot_id":"bot-1","is_pinned":true,)"
            R"("created_at":4.5,"unread_count":0,"usage":{"context_tokens":1,"context_window":2,"input_tokens":3,)"
            R"("output_tokens":4,"cache_read_tokens":5,"cost_usd":0.25,"turns":6,"model":"m","updated_at":7.0}}],)"
            R"("routines":[{"id":"rt-1","name":"Daily","next_run_at":null}],)"
            R"("auto_review":{"is_enabled":false,"rules":[{"id":"r1","text":"Reading files","behavior":"allow"}]},)"
            R"("providers":[{"kind":"deepseek","is_connected":false,"detail":"Not connected"}],)"
            R"("models":[{"id":"deepseek-chat","levels":[],"provider":"deepseek"}]}})");
  // The snapshot's chat views are the same records as value trees.
  EXPECT_EQ(json::write_compact(chat::write_chat_view_value(data.chats[0])),
            R"({"bot_ids":["bot-1"],"created_at":3.0,"id":"chat-1","is_pinned":false,"kind":"dm","title":null,)"
            R"("unread_count":2})");
}

TEST(RelayRecordsInEvents, TextAndValueForms) {
  // Message sorts before unknown_machine, so the text and value forms of this record look alike,
  // unlike the chat view above.
  const RelayError error{"relay answered 404 Not Found", true};
  std::string text;
  write_relay_error_json(text, error);
  EXPECT_EQ(text, R"({"message":"relay answered 404 Not Found","unknown_machine":true})");
  EXPECT_EQ(json::write_compact(write_relay_error_value(RelayError{"x", false})),
            R"({"message":"x","unknown_machine":false})");
  // The string is used again and must be empty first. With a writer that appends, as
  // write_event_json does, the error's text would otherwise stand in front of the status.
  text.clear();
  // Both optionals are empty and both keys are still written as null, so a status has the same
  // four members whether or not there is a relay address or an error.
  write_relay_status_json(text, RelayStatus{true, std::nullopt, false, std::nullopt});
  EXPECT_EQ(text, R"({"connected":true,"url":null,"update_required":false,"error":null})");
}

}  // namespace
}  // namespace zelto::roster
