/*
 * Calls chats.send, chats.messages, chats.search and files.path by name with JSON params and
 * checks the answer text, which is JSON on success and "error: " plus a message on failure. The
 * tests also look at what a call leaves behind: events, turn jobs, stored messages and files in
 * the app's files folder. The fixture supplies one chat with Ann alone and one with Ann and
 * Joanna. Several tests run the loop until idle before they count events or jobs, so that queued
 * work has had its turn.
 */
#include "runner/src/api/local_api/message_methods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/src/base/sha256.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/jobs/send_message.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/message_write_hook.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::local_api {
namespace {

using Ids = std::vector<std::string>;

struct MessageMethods : ::testing::Test, testing::ApiDispatch {
  testing::TempFolder disk;  // the user's own files
  MessageMethods() {
    // The machine record comes first, because the device id given to both bots below is read from
    // the fixture after it.
    fixture.give_machine_record();
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"a", "Ann"}, {"j", "Joanna"}}) {
      roster::Bot bot = testing::AppFixture::sample_bot(id, name);
      bot.runner_id = fixture.device_id();
      fixture.add_bot(bot);
    }
    fixture.add_chat(testing::AppFixture::sample_chat("dm-a", {"a"}));
    chat::Chat group = testing::AppFixture::sample_chat("g1", {"a", "j"});
    group.meta.title = "Crew";
    fixture.add_chat(group);
    // Drops the events caused by this setup. Tests that expect no events, or "message.added" as
    // the first one, depend on starting from an empty list.
    fixture.take_events();
  }

  // An "error: ..." answer is not JSON, so it fails the test here with its text shown, and the
  // caller goes on with a default value.
  json::Value answer(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : json::Value();
  }
  // Returns the ids in the order the page lists them. An answer without a "messages" array becomes
  // a test failure and an empty list, so a refused call does not end in a null dereference.
  std::vector<std::string> page_ids(const std::string& text) {
    std::vector<std::string> ids;
    const json::Value page = answer(text);
    const json::Value* messages = page.find("messages");
    if (messages == nullptr || !messages->is_array()) {
      ADD_FAILURE() << "no page: " << text;
      return ids;
    }
    for (const auto& m : messages->as_array()) ids.push_back(m.find("id")->as_string());
    return ids;
  }
};

TEST_F(MessageMethods, SendWritesTheMessageOffTheThreadThatServes) {
  std::thread::id written_on;
  {
    // The hook runs on whichever thread writes the message. The variable it captures by reference
    // is declared outside this block, so it outlives the hook and can be read afterwards.
    testing::MessageWriteHook hook(fixture.app().store, [&] { written_on = std::this_thread::get_id(); });
    EXPECT_NE(call("chats.send", R"({"text":"hi","chat_id":"g1"})").find(R"("text":"hi")"), std::string::npos);
  }
  // A default thread id stands for no thread, so this shows that the hook ran at all; without it
  // the next check would pass even if nothing had been written.
  EXPECT_NE(written_on, std::thread::id());
  EXPECT_NE(written_on, std::this_thread::get_id());
  // The event that tells of the message follows its write.
  const std::vector<std::string> events = fixture.take_event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "message.added"), events.end()) << ::testing::PrintToString(events);
}

// Most rows break more than one rule at once, so the error that comes back tells which check runs
// first. The third row, for example, names both a missing file and an unknown chat, and the file
// is reported. Rows with the bare "error: " pin the refusal but not its wording.
TEST_F(MessageMethods, SendChecksItsParamsInOrder) {
  // The file is never created. Its path goes through the JSON writer, which adds the quotes and
  // escapes, so it can be spliced into the params as a finished string.
  const std::string missing = json::write_compact(json::Value((disk.path() / "f.txt").string()));
  const std::string missing_file = R"({"attachments":[{"path":)" + missing + R"(}],"text":"hi","chat_id":"nope"})";
  const std::vector<std::pair<std::string, const char*>> cases = {
      {R"({"attachments":"x","text":"","chat_id":"nope"})", "error: "},
      {R"({"attachments":[{"name":"a"}],"text":"hi","chat_id":"dm-a"})", "error: "},
      {missing_file, "error: No such file or directory"},
      {R"({"text":"hi"})", "error: missing chat_id"},
      {R"({"attachments":null,"text":"  ","chat_id":"nope"})", "error: Empty message"},
      {R"({"attachments":[],"text":"hi","chat_id":"nope"})", "error: Unknown chat"},
  };
  for (const auto& [params, outcome] : cases) {
    SCOPED_TRACE(params);
    const std::string answered = call("chats.send", params.c_str());
    EXPECT_TRUE(answered.starts_with(outcome)) << answered;
  }
  // With no text, a string in place of the attachments list does not count as content: the answer
  // is the one for an empty message.
  EXPECT_NE(call("chats.send", R"({"attachments":"x","chat_id":"dm-a"})"), "error: Empty message");
  EXPECT_TRUE(fixture.take_event_names().empty());
  EXPECT_TRUE(fixture.turns().jobs().empty());
}

TEST_F(MessageMethods, SendStoresTheMessageAndStartsTheTurnOnce) {
  // The params are untidy on purpose: the text is stored trimmed, and the mentions "zz", "a", "a"
  // shrink to one "a", since "zz" is no bot of the chat and the second "a" is a duplicate.
  const std::string sent =
      call("chats.send", R"({"text":" hi @Ann ","chat_id":"dm-a","mentions":["zz","a","a"],"message_id":"m-1"})");
  // Copied in the same statement, because the parsed answer is a temporary and the pointer from
  // find dies with it.
  const json::Value message = *answer(sent).find("message");
  EXPECT_EQ(message.find("id")->as_string(), "m-1");
  EXPECT_EQ(*message.find("body")->find("mentions"), json::parse(R"(["a"])").value());
  EXPECT_EQ(message.find("body")->find("text")->as_string(), "hi @Ann");
  loop.run_until_idle();
  const auto events = fixture.take_event_names();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "message.added");
  EXPECT_EQ(fixture.turns().jobs().size(), 1u);

  // A retried send answers the stored message and starts nothing.
  EXPECT_EQ(call("chats.send", R"({"text":"again","chat_id":"dm-a","message_id":"m-1"})"), sent);
  // Gives a wrongly started second turn the chance to appear before the jobs are counted again.
  loop.run_until_idle();
  EXPECT_EQ(fixture.turns().jobs().size(), 1u);

  // Written straight to the store as a bot's message. An id counts as a retry only when it belongs
  // to the user's own message in the same chat, so "m-2" is refused here, and so is "m-1" when
  // sent to "g1".
  testing::put_message(fixture.app().store, testing::bot_text("m-2", "dm-a", "a", "reply", 1'700'000'100));
  EXPECT_EQ(call("chats.send", R"({"text":"x","chat_id":"dm-a","message_id":"m-2"})"),
            "error: Message id m-2 is already in use");
  EXPECT_EQ(call("chats.send", R"({"text":"x","chat_id":"g1","message_id":"m-1"})"),
            "error: Message id m-1 is already in use");
  EXPECT_EQ(page_ids(call("chats.messages", R"({"chat_id":"dm-a"})")), (Ids{"m-1", "m-2"}));
}

TEST_F(MessageMethods, SendImportsTheFilesItNames) {
  // The first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk. That holds
  // the width and height but no pixel data, so the size in the answer must come from the header
  // alone.
  const std::string png = testing::png_header_only(3000, 2000, 6).substr(0, 33);
  const std::string photo = json::write_compact(json::Value(disk.write("photo.png", png).string()));
  const std::string params = R"({"chat_id":"dm-a","text":"look","attachments":[{"path":)" + photo + "}]}";
  const std::string sent = call("chats.send", std::string_view(params));
  const json::Value message = *answer(sent).find("message");
  const json::Value* attached = message.find("body")->find("attachments");
  ASSERT_TRUE(attached != nullptr && attached->is_array() && attached->as_array().size() == 1) << sent;
  const json::Value& attachment = attached->as_array()[0];
  const std::string id = attachment.find("id")->as_string();
  // The params gave no id, so the import made one; the later sends in this file choose their own.
  EXPECT_TRUE(id.starts_with("att-")) << id;
  EXPECT_EQ(json::write_compact(attachment),
            R"({"height":2000,"id":")" + id + R"(","mime":"image/png","name":"photo.png",)"
            R"("sha256":")" + sha256_hex(png) + R"(","size":33,"width":3000})");
  const std::filesystem::path stored = data_folder::files_folder_path(fixture.app().home) / id;
  EXPECT_EQ(testing::read_file(stored), png);
  loop.run_until_idle();
  const auto events = fixture.take_event_names();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "message.added");

  // The first file that cannot be imported ends the send; those before it
  // stay imported, and no message is stored.
  const std::string folder = json::write_compact(json::Value(disk.path().string()));
  const std::string notes = json::write_compact(json::Value(disk.write("notes.txt", "n").string()));
  // The order matters: the notes file is importable and comes first, the folder comes second and
  // fails. The chosen id "att-notes" lets the test find the copy although the answer is only an
  // error.
  const std::string two = R"({"chat_id":"dm-a","text":"two","attachments":[{"path":)" + notes +
                          R"(,"id":"att-notes"},{"path":)" + folder + "}]}";
  EXPECT_EQ(call("chats.send", std::string_view(two)),
            "error: " + disk.path().string() + " is not a file");
  EXPECT_EQ(testing::read_file(data_folder::files_folder_path(fixture.app().home) / "att-notes"), "n");
  loop.run_until_idle();
  EXPECT_TRUE(fixture.take_event_names().empty());
  // The one message is "look" from the first send.
  EXPECT_EQ(page_ids(call("chats.messages", R"({"chat_id":"dm-a"})")).size(), 1u);
}

TEST_F(MessageMethods, SendRefusesATextPastItsBoundAndStoresNothing) {
  const std::string notes = json::write_compact(json::Value(disk.write("notes.txt", "n").string()));
  const auto params = [&](std::size_t size) {
    return R"({"chat_id":"dm-a","attachments":[{"path":)" + notes + R"(,"id":"att-big"}],"text":")" +
           std::string(size, 'x') + R"("})";
  };
  // The size is shown in units of 1,048,576 bytes: 20,000,000 divided by that is 19.07, printed as
  // 19.1 MB.
  EXPECT_EQ(call("chats.send", std::string_view(params(20'000'000))),
            "error: The message is too long (19.1 MB); a message holds at most 8.0 MB of text. Attach a long text "
            "as a file instead.");
  // One byte past the bound is already refused. The 30 characters compared are the fixed start of
  // the error, ahead of the size.
  EXPECT_EQ(call("chats.send", std::string_view(params(jobs::max_message_text_bytes + 1))).substr(0, 30),
            "error: The message is too long");
  loop.run_until_idle();
  EXPECT_TRUE(fixture.take_event_names().empty());
  EXPECT_TRUE(page_ids(call("chats.messages", R"({"chat_id":"dm-a"})")).empty());
  // The length is checked before any import, so a refused text leaves no copy, unlike a send that
  // fails on a later attachment.
  EXPECT_FALSE(std::filesystem::exists(data_folder::files_folder_path(fixture.app().home) / "att-big"));
  // At the bound itself the message is stored.
  EXPECT_NE(call("chats.send", std::string_view(params(jobs::max_message_text_bytes))).find(R"("message")"),
            std::string::npos);
}

TEST_F(MessageMethods, MessagesPagesWithItsLimits) {
  // Ids run from m1000 to m1249 with times one second apart, so the order is definite and the
  // expected ids can be worked out: the newest 60 start at 1250 - 60, which is m1190.
  for (int i = 0; i < 250; ++i) {
    const std::string id = fmt::format("m{}", 1000 + i);
    testing::put_message(fixture.app().store, testing::user_text(id, "dm-a", "t", 1'700'000'000 + i));
  }
  // Pages run from oldest to newest, so "first" is the oldest message of the page. A limit of 0 is
  // raised to 1 and 1000 is cut to 200, while negative, fractional and text limits fall back to
  // 60. An unknown "before" is ignored, and a known one is left out of its own page.
  struct Case {
    const char* params;
    std::size_t count;
    const char* first;
  };
  const std::vector<Case> cases = {
      {R"({"chat_id":"dm-a"})", 60, "m1190"},
      {R"({"chat_id":"dm-a","limit":0})", 1, "m1249"},
      {R"({"chat_id":"dm-a","limit":1000})", 200, "m1050"},
      {R"({"chat_id":"dm-a","limit":-5})", 60, "m1190"},
      {R"({"chat_id":"dm-a","limit":2.5})", 60, "m1190"},
      {R"({"chat_id":"dm-a","limit":"10"})", 60, "m1190"},
      {R"({"chat_id":"dm-a","limit":3,"before":"nope"})", 3, "m1247"},
      {R"({"chat_id":"dm-a","limit":3,"before":"m1010"})", 3, "m1007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string answered = call("chats.messages", std::string_view(c.params));
    const Ids ids = page_ids(answered);
    ASSERT_EQ(ids.size(), c.count);
    EXPECT_EQ(ids.front(), c.first);
    EXPECT_EQ(*answer(answered).find("has_more"), json::Value(true));
  }
  // Exactly three messages precede m1003, so the page is full and yet has nothing older: a full
  // page alone does not mean there is more.
  const std::string oldest = call("chats.messages", R"({"chat_id":"dm-a","limit":3,"before":"m1003"})");
  EXPECT_EQ(page_ids(oldest), (Ids{"m1000", "m1001", "m1002"}));
  EXPECT_EQ(*answer(oldest).find("has_more"), json::Value(false));

  // Older history waiting on the relay: a full page says more, a short one
  // (the fetch fails) logs the failure and says no more.
  ASSERT_TRUE(store::write_history_cursor(fixture.app().store, "dm-a", 5).ok());
  EXPECT_EQ(*answer(call("chats.messages", R"({"chat_id":"dm-a","limit":3,"before":"m1010"})")).find("has_more"),
            json::Value(true));
  // Capturing starts after the full page was served, so the lines belong to the short page below.
  testing::LogCapture log;
  // Only m1000 and m1001 precede m1002, one fewer than the limit, and this shortfall is what sends
  // the method to the relay. The failed fetch still answers the local messages instead of an
  // error.
  const std::string short_page = call("chats.messages", R"({"chat_id":"dm-a","limit":3,"before":"m1002"})");
  EXPECT_EQ(page_ids(short_page), (Ids{"m1000", "m1001"}));
  EXPECT_EQ(*answer(short_page).find("has_more"), json::Value(false));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("fetching older messages") != std::string::npos && line.find("dm-a") != std::string::npos;
  }));

  EXPECT_EQ(call("chats.messages", R"({"chat_id":"nope"})"), "error: No such chat");
  EXPECT_EQ(call("chats.messages", R"({})"), "error: missing chat_id");
}

TEST_F(MessageMethods, SearchFindsChatsByBotsAndMessagesOfKnownChats) {
  testing::put_message(fixture.app().store, testing::user_text("m1", "dm-a", "deploy the site", 1'700'000'001));
  // No chat "gone" exists in the fixture, so this message matches "deploy" but must stay out of
  // the hits.
  testing::put_message(fixture.app().store, testing::user_text("m2", "gone", "deploy again", 1'700'000'002));
  // A query of punctuation alone has no words to look for and finds nothing; only a missing query
  // is an error.
  EXPECT_EQ(call("chats.search", R"({"query":"?!, ..."})"), R"({"chats":[],"messages":[]})");
  EXPECT_EQ(call("chats.search", R"({})"), "error: missing query");

  // Kept in a named value because the array reference below points into it.
  const json::Value found = answer(call("chats.search", R"({"query":"ann"})"));
  const auto& chats = found.find("chats")->as_array();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].find("chat_id")->as_string(), "dm-a");
  EXPECT_EQ(chats[1].find("chat_id")->as_string(), "g1");
  // Ten tokens: the whole text around the hit.
  EXPECT_EQ(chats[1].find("snippet")->as_string(), "Crew Ann A bot for tests. Joanna A bot for tests.");
  // All words must match, in any order: only "g1" has both the title Crew and the bot Joanna.
  EXPECT_EQ(answer(call("chats.search", R"({"query":"joanna crew"})")).find("chats")->as_array().size(), 1u);
  EXPECT_EQ(answer(call("chats.search", R"({"query":"ann","limit":1})")).find("chats")->as_array().size(), 1u);

  // Upper case finds the lower-case text, and the single hit is "m1".
  const json::Value messages = answer(call("chats.search", R"({"query":"DEPLOY"})"));
  const auto& hits = messages.find("messages")->as_array();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(json::write_compact(hits[0]),
            R"({"author":{"kind":"you"},"chat_id":"dm-a","created_at":1700000001.0,"message_id":"m1",)"
            R"("snippet":"deploy the site"})");
}

TEST_F(MessageMethods, FilePathAnswersAFileHeldHereAndRefusesPathIds) {
  const auto files = fixture.home() / "files";
  std::filesystem::create_directories(files);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // call. The file is found by its id; the name "a.txt" plays no part in the path.
  std::ofstream(files / "att-1") << "bytes";
  EXPECT_EQ(answer(call("files.path", R"({"attachment":{"id":"att-1","name":"a.txt","mime":"text/plain","size":5}})"))
                .find("path")
                ->as_string(),
            (files / "att-1").string());
  // The id becomes a file name under the files folder, so "../identity.json" would lead out of it
  // and "a/b" into a subfolder. These ids get the same refusal whether or not such a file exists.
  for (const char* id : {"../identity.json", "a/b", ".", "", "att-x.inline.json", "a:b", "a\nb"}) {
    SCOPED_TRACE(id);
    json::Object attachment{{"id", json::Value(id)}, {"name", json::Value("a")}, {"mime", json::Value("text/plain")},
                            {"size", json::Value(1)}};
    EXPECT_EQ(call("files.path", json::Value(json::Object{{"attachment", json::Value(std::move(attachment))}})),
              "error: Invalid attachment id");
  }
  EXPECT_TRUE(call("files.path", R"({})").starts_with("error: "));
}

}  // namespace
}  // namespace zelto::local_api
