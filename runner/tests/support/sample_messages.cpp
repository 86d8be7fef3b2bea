/*
 * Builds chat messages with fixed, predictable contents and writes them to a local store. Each
 * builder fills in an author and a body and passes them to one shared helper, which sets the
 * common fields and the complete state. The caller chooses ids and times, so the order of messages
 * is in the test's hands.
 */
#include "runner/tests/support/sample_messages.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/store/message_rows.hpp"

namespace zelto::testing {
namespace {

// Author and body are taken by value and moved in, so each builder can pass any alternative of the
// two variants directly.
chat::Message message(std::string_view id, std::string_view chat_id, chat::Author author, chat::Body body,
                      double created_at) {
  chat::Message m;
  m.id = std::string(id);
  m.chat_id = std::string(chat_id);
  m.author = std::move(author);
  m.body = std::move(body);
  m.state = chat::CompleteState{};
  m.created_at = created_at;
  return m;
}

}  // namespace

chat::Message user_text(std::string_view id, std::string_view chat_id, std::string_view text, double created_at) {
  return message(id, chat_id, chat::YouAuthor{}, chat::TextBody{std::string(text), {}, {}}, created_at);
}

chat::Message bot_text(std::string_view id, std::string_view chat_id, std::string_view bot_id, std::string_view text,
                       double created_at) {
  return message(id, chat_id, chat::BotAuthor{std::string(bot_id)}, chat::TextBody{std::string(text), {}, {}},
                 created_at);
}

chat::Message system_notice(std::string_view id, std::string_view chat_id, std::string_view text, double created_at,
                            std::optional<std::string> routine_id) {
  return message(id, chat_id, chat::SystemAuthor{}, chat::NoticeBody{std::string(text), std::move(routine_id)},
                 created_at);
}

chat::Message handoff(std::string_view id, std::string_view chat_id, std::string_view from, std::string_view reason,
                      double created_at) {
  // The sending bot is both the author and the source of the handoff; the target is always
  // "bot-to".
  return message(id, chat_id, chat::BotAuthor{std::string(from)},
                 chat::HandoffBody{std::string(from), "bot-to", std::string(reason)}, created_at);
}

chat::Message tool_card(std::string_view id, std::string_view chat_id, std::string_view bot_id, bool with_run,
                        double created_at) {
  chat::ToolBody body;
  body.name = "bash";
  body.summary = "Running ls";
  body.detail = "ls -la";
  // Derived from the message id, so cards with different ids get different call ids: "t1" gives
  // "call-t1".
  body.call_id = "call-" + std::string(id);
  // The same command stands in the detail, the arguments and the run, so the parts of the card
  // agree.
  body.arguments = json::Value(json::Object{{"command", json::Value("ls -la")}});
  // Without a run the member stays unset, which lets tests cover both forms of the card. The run's
  // "running" state is separate from the message's own state, which is complete.
  if (with_run) {
    chat::CommandRun run;
    run.command = "ls -la";
    run.state = "running";
    body.run = run;
  }
  return message(id, chat_id, chat::BotAuthor{std::string(bot_id)}, std::move(body), created_at);
}

chat::Message permission_card(std::string_view id, std::string_view chat_id, std::string_view plugin_id,
                              std::string_view tool, std::string_view summary, double created_at) {
  chat::PermissionBody body;
  body.plugin_id = std::string(plugin_id);
  body.plugin_name = "Plugin " + std::string(plugin_id);
  body.tool = std::string(tool);
  body.summary = std::string(summary);
  // The card still waits for an answer, although the message that carries it is complete.
  body.decision = "pending";
  return message(id, chat_id, chat::SystemAuthor{}, std::move(body), created_at);
}

void put_message(store::LocalStore& store, const chat::Message& message) {
  // Written as a change made here: a row put by a test always lands.
  Result<store::MessageUpsert> stored = store::upsert_message_row(store, message, store::ChangeStamp::made_here(0));
  // ASSERT_TRUE returns from this function only, so a caller goes on after a failed write, with
  // the failure recorded.
  ASSERT_TRUE(stored.ok()) << stored.error().full_text();
}

void put_long_user_messages(store::LocalStore& store, std::string_view chat_id) {
  for (int i = 0; i < 6; ++i) {
    // For i = 2 this stores "m2" with 40000 times 'c' at 1700000002, so a text shows by its letter
    // which message it came from.
    put_message(store, user_text("m" + std::to_string(i), chat_id, std::string(40000, static_cast<char>('a' + i)),
                                 1700000000 + i));
  }
}

}  // namespace zelto::testing
