// The data objects of local API events, as the event writer puts them into
// its open output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/src/json/writer.hpp"
#include "runner/src/state/records/chat/event_data.hpp"

namespace zelto::chat {
namespace {

// The data object inside an event envelope written around it, as the local
// API's event writer does.
template <class Data>
std::function<std::string(std::string_view)> in_event(Data data) {
  // The data is moved into the closure, so each table row owns what it writes and nothing refers
  // back to the initialiser. Wrapping it in std::function gives rows with different data types one
  // common column type.
  return [data = std::move(data)](std::string_view tag) {
    std::string out;
    // The writer works on out, so out is declared first and is returned only after the envelope
    // has been closed.
    json::Writer w(out);
    w.begin_object();
    w.key("event").write_string(tag);
    w.key("data");
    // The data is written straight after its key, into the envelope that is still open. It must
    // therefore write exactly one value: anything more or less would upset the closing brace that
    // follows.
    json::write_json(w, data);
    w.end_object();
    return out;
  };
}

// A message still being streamed, with no attachments or mentions. Those empty lists are left out
// of the body, so the expected text has only kind and text there.
Message short_message() {
  Message m;
  m.id = "m";
  m.chat_id = "c";
  m.author = BotAuthor{"b"};
  m.body = TextBody{"hi", {}, {}};
  m.state = StreamingState{};
  m.created_at = 2.0;
  return m;
}

TEST(EventData, GoldenBytes) {
  // Gathered in another order: the summary is a value and keeps key order.
  json::Value device = json::Value(json::Object::from_members(
      {{"os", "linux"}, {"name", "Laptop"}, {"model", "PC-1"}, {"id", "d1"}}));
  // One row per event, with a second where the values matter. message.added and message.updated
  // share a data type and give the same bytes. The second job.retry row holds the largest 32-bit
  // and 64-bit numbers, which must come out as plain digits, and an empty error, which is still
  // written as "".
  struct Case {
    std::string_view tag;
    std::function<std::string(std::string_view)> write;
    std::string_view data;
  } cases[] = {
      {"message.added", in_event(MessageEventData{"c", short_message()}),
       R"({"chat_id":"c","message":{"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"hi"},"state":{"kind":"streaming"},"created_at":2.0}})"},
      {"message.updated", in_event(MessageEventData{"c", short_message()}),
       R"({"chat_id":"c","message":{"id":"m","chat_id":"c","author":{"kind":"bot","bot_id":"b"},"body":{"kind":"text","text":"hi"},"state":{"kind":"streaming"},"created_at":2.0}})"},
      {"message.removed", in_event(MessageRemovedData{"c", "m"}), R"({"chat_id":"c","message_id":"m"})"},
      {"chat.removed", in_event(ChatRemovedData{"c"}), R"({"chat_id":"c"})"},
      {"job.thinking", in_event(JobThinkingData{"c", "b"}), R"({"chat_id":"c","bot_id":"b"})"},
      {"job.retry", in_event(JobRetryData{"c", "b", 2, 5, 4000, "overloaded"}),
       R"({"chat_id":"c","bot_id":"b","attempt":2,"max_attempts":5,"delay_ms":4000,"error":"overloaded"})"},
      {"job.retry", in_event(JobRetryData{"c", "b", 4294967295u, 4294967295u, 18446744073709551615u, ""}),
       R"({"chat_id":"c","bot_id":"b","attempt":4294967295,"max_attempts":4294967295,"delay_ms":18446744073709551615,"error":""})"},
      {"chat.usage", in_event(ChatUsageData{"c", ChatUsage{160, 200000, 140, 20, 30, 0.0, 1, "m", 2.0}}),
       R"({"chat_id":"c","usage":{"context_tokens":160,"context_window":200000,"input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.0,"turns":1,"model":"m","updated_at":2.0}})"},
      {"plugin.auth", in_event(PluginAuthData{"p", "s1", "https://x/cb"}),
       R"({"plugin_id":"p","sign_in":"s1","url":"https://x/cb"})"},
      {"plugin.auth.done", in_event(PluginAuthDoneData{"p", "s1"}), R"({"plugin_id":"p","sign_in":"s1"})"},
      {"pair.posted", in_event(PairPostedData{"n1"}), R"({"nonce":"n1"})"},
      {"pair.completed", in_event(PairCompletedData{"n1", device}),
       R"({"nonce":"n1","device":{"id":"d1","model":"PC-1","name":"Laptop","os":"linux"}})"},
      {"identity.changed", in_event(IdentityChangedData{true}), R"({"has_identity":true})"},
      {"identity.changed", in_event(IdentityChangedData{false}), R"({"has_identity":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The envelope is put together by hand and compared whole, for example
    // {"event":"chat.removed","data":{"chat_id":"c"}}. A missing comma, a stray brace or an extra
    // space from the data writer would show up here, not just a wrong member.
    EXPECT_EQ(c.write(c.tag), R"({"event":")" + std::string(c.tag) + R"(","data":)" + std::string(c.data) + "}");
  }
}

}  // namespace
}  // namespace zelto::chat
