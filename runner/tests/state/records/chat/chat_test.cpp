// Chats, their headers, usage accounts and compactions: the bytes the store,
// the roster events and the synced roster hold, and what their readers take.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/write.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/tests/support/chat_state_printers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::fault_without_position;
using testing::expect_reads;
using testing::ReadCase;
using testing::text_only;

// The expected bytes of full_chat, compared as a string, so member order and number form count as
// much as content. Doubles keep a fraction even when whole, as in 0.0 and 2.0, while token counts
// are plain integers. A change to this text means that rows already stored would differ from newly
// written ones.
constexpr std::string_view full_chat_text =
    R"({"id":"chat-1","kind":"group","title":"Team","bot_ids":["bot-1","bot-2"],"owner_bot_id":"bot-2","is_pinned":true,"created_at":1.5,"unread_count":2,"usage":{"context_tokens":160,"context_window":200000,"input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.0,"turns":1,"model":"m","updated_at":2.0},"compactions":[{"bot_id":"bot-1","summary":"s","after_message_id":"msg-1","tokens_before":100,"created_at":3.0}]})";
// The same chat as its view shows it: everything up to and including usage, with the compactions
// left out. It repeats the bytes above, so a change to a shared member has to be made in both.
constexpr std::string_view full_view_text =
    R"({"id":"chat-1","kind":"group","title":"Team","bot_ids":["bot-1","bot-2"],"owner_bot_id":"bot-2","is_pinned":true,"created_at":1.5,"unread_count":2,"usage":{"context_tokens":160,"context_window":200000,"input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.0,"turns":1,"model":"m","updated_at":2.0}})";
// Shows which absent members are still written: title becomes null, whereas owner_bot_id, usage
// and compactions disappear. It also serves as the expected output for the reader cases that leave
// members out or give them as null.
constexpr std::string_view minimal_chat_text =
    R"({"id":"chat-2","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,"created_at":1.5,"unread_count":0})";

// Fills every optional part, so that each one shows up in the golden text. The records are
// aggregates set by position: inserting or reordering a field in ChatMeta, ChatUsage or Compaction
// shifts the values here, and where neighbours share a type the compiler does not notice.
Chat full_chat() {
  Chat chat;
  chat.meta = ChatMeta{"chat-1", "group", "Team", {"bot-1", "bot-2"}, "bot-2", true, 1.5};
  chat.unread_count = 2;
  chat.usage = ChatUsage{160, 200000, 140, 20, 30, 0.0, 1, "m", 2.0};
  chat.compactions = {Compaction{"bot-1", "s", "msg-1", 100, 3.0}};
  return chat;
}

// Sets the header only. The unread count, usage and compactions keep the defaults of Chat, so the
// minimal golden text also pins those defaults: a count of 0, no usage and an empty list.
Chat minimal_chat() {
  Chat chat;
  chat.meta = ChatMeta{"chat-2", "dm", std::nullopt, {"bot-1"}, std::nullopt, false, 1.5};
  return chat;
}

// Takes each chat through the text writer, the value writer, both view writers and the text
// reader, so that one row ties all the forms of a chat together.
TEST(ChatRecords, GoldenBytes) {
  struct Case {
    std::string_view name;
    Chat chat;
    std::string_view text;
    std::string_view view_text;
    // The value form lists its keys in alphabetical order, not in the order of declaration:
    // bot_ids comes first here, while the text form starts with id. The two forms therefore need
    // separate expected strings even though they hold the same members.
    std::string_view value;  // the value form, printed compact
  } cases[] = {
      {"full", full_chat(), full_chat_text, full_view_text,
       R"({"bot_ids":["bot-1","bot-2"],"compactions":[{"after_message_id":"msg-1","bot_id":"bot-1","created_at":3.0,"summary":"s","tokens_before":100}],"created_at":1.5,"id":"chat-1","is_pinned":true,"kind":"group","owner_bot_id":"bot-2","title":"Team","unread_count":2,"usage":{"cache_read_tokens":30,"context_tokens":160,"context_window":200000,"cost_usd":0.0,"input_tokens":140,"model":"m","output_tokens":20,"turns":1,"updated_at":2.0}})"},
      {"minimal", minimal_chat(), minimal_chat_text, minimal_chat_text,
       R"({"bot_ids":["bot-1"],"created_at":1.5,"id":"chat-2","is_pinned":false,"kind":"dm","title":null,"unread_count":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_json(c.chat), c.text);
    // Starting from a bracket proves that write_chat_json appends to what is there. A writer that
    // cleared or overwrote its output would lose the bracket, and lists built by writing one chat
    // after another would break.
    std::string appended = "[";
    write_chat_json(appended, c.chat);
    EXPECT_EQ(appended, "[" + std::string(c.text));

    const json::Value value = write_chat_value(c.chat);
    EXPECT_EQ(json::write_compact(value), c.value);

    // The minimal row expects the same text here as for the chat itself, because with no
    // compactions the view has nothing to leave out.
    std::string view;
    write_chat_view_json(view, chat_view(c.chat));
    EXPECT_EQ(view, c.view_text);
    // The snapshot's value form is the chat's, less `compactions`.
    json::Value view_value = value;
    // Deriving the expected view from the chat's own value keeps the two in step: a member added
    // to only one of them makes the comparison fail. The minimal chat has no such key, so there
    // the two values have to be equal as they are.
    view_value.as_object().erase("compactions");
    EXPECT_EQ(write_chat_view_value(chat_view(c.chat)), view_value);

    // Reading the golden text has to give back an equal chat, which shows that no member is lost
    // on the way out or in. The ASSERT ends the whole test on a failed read, before the result is
    // dereferenced.
    auto back = read_chat_json(c.text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c.chat);
  }
}

// Pins the parts of a chat when they are written on their own, outside a chat. The header case has
// no bots: an empty bot_ids is still written as [], unlike an absent owner, which is left out.
TEST(ChatRecords, HeaderGoldenBytes) {
  const ChatMeta no_bots{"chat-3", "group", std::nullopt, {}, std::nullopt, false, 0.0};
  std::string text;
  write_chat_meta_json(text, no_bots);
  EXPECT_EQ(text, R"({"id":"chat-3","kind":"group","title":null,"bot_ids":[],"is_pinned":false,"created_at":0.0})");
  EXPECT_EQ(json::write_compact(write_chat_meta_value(no_bots)),
            R"({"bot_ids":[],"created_at":0.0,"id":"chat-3","is_pinned":false,"kind":"group","title":null})");
  // Reads the bytes just written instead of a second literal, so the writer and the reader are
  // checked against each other.
  EXPECT_EQ(read_chat_meta_json(text).value(), no_bots);

  std::string usage;
  // The chat is a temporary that lives until the end of the full expression, so the usage reached
  // through it is valid for the duration of the call. Keeping a reference to it for later lines
  // would leave it dangling.
  write_chat_usage_json(usage, *full_chat().usage);
  EXPECT_EQ(usage, R"({"context_tokens":160,"context_window":200000,"input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.0,"turns":1,"model":"m","updated_at":2.0})");
  EXPECT_EQ(json::write_compact(write_chat_usage_value(*full_chat().usage)),
            R"({"cache_read_tokens":30,"context_tokens":160,"context_window":200000,"cost_usd":0.0,"input_tokens":140,"model":"m","output_tokens":20,"turns":1,"updated_at":2.0})");

  std::string compaction;
  // Indexing is valid because full_chat holds exactly one compaction. As above, the temporary chat
  // lives just long enough for the call.
  write_compaction_json(compaction, full_chat().compactions[0]);
  EXPECT_EQ(compaction, R"({"bot_id":"bot-1","summary":"s","after_message_id":"msg-1","tokens_before":100,"created_at":3.0})");
  EXPECT_EQ(json::write_compact(write_compaction_value(full_chat().compactions[0])),
            R"({"after_message_id":"msg-1","bot_id":"bot-1","created_at":3.0,"summary":"s","tokens_before":100})");
}

// The chat whose members a case changes: `{` and its own members, then the
// header of the minimal chat.
std::string chat_with(std::string_view members) {
  // The case's members go in front, so a member repeated from the header is met first here and its
  // second copy is the header's. Passing an id of "x" gives an object with two ids, which is how
  // the duplicate case is made.
  std::string text = "{";
  text += members;
  // With no members a comma would directly follow the brace and the text would not be JSON. So the
  // empty string gives {"id":"chat-2", and so on, while a null usage gives
  // {"usage":null,"id":"chat-2", and so on.
  if (!members.empty()) text += ",";
  // Title, owner_bot_id, is_pinned and unread_count are left out on purpose: a case can supply
  // them without causing a duplicate, and a case that does not supply them tests their defaults.
  text += R"("id":"chat-2","kind":"dm","bot_ids":["bot-1"],"created_at":1.5})";
  return text;
}

// Lists what the chat reader takes and refuses. Known members may appear once, even when both
// copies are null, while unknown ones may repeat and are dropped. The chat itself must be an
// object, but its usage and compactions may also be arrays in field order. A missing or null
// title, owner or usage counts as absent, whereas null is refused for unread_count, is_pinned and
// compactions. The count is bounded by 32 bits: 4294967295 is read and 4294967296 is not.
TEST(ChatRecords, ChatReader) {
  const std::string minimal(minimal_chat_text);
  struct Case {
    std::string_view name;
    std::string input;
    // Comparing the text written back, rather than a Chat built by hand, also shows how input is
    // normalised: a usage given as an array comes back as an object, and an updated_at of 7 comes
    // back as 7.0.
    std::string written;  // the chat written back; empty when the read fails
    // The message without line and column, and empty for a read that succeeds. The wording
    // separates a wrong type from a value out of range: 0.0 for tokens_before is an invalid type,
    // -1 an invalid value.
    std::string fault;
  } cases[] = {
      {"minimal", minimal, minimal, ""},
      {"title, is_pinned, unread_count and compactions missing", chat_with(""), minimal, ""},
      {"title and owner null", chat_with(R"("title":null,"owner_bot_id":null)"), minimal, ""},
      {"members in any order, unknown ones of any value dropped",
       R"({"zzz":{"a":[1,{"b":null}]},"created_at":1.5,"unread_count":3,"x":[1,2],"bot_ids":["b"],"kind":"channel","id":"c","title":"T","owner_bot_id":"b","is_pinned":true,"q":"s"})",
       R"({"id":"c","kind":"channel","title":"T","bot_ids":["b"],"owner_bot_id":"b","is_pinned":true,"created_at":1.5,"unread_count":3})",
       ""},
      {"an unknown key twice", chat_with(R"("extra":1,"extra":{"x":2})"), minimal, ""},
      {"usage null", chat_with(R"("usage":null)"), minimal, ""},
      {"usage as an array of nine", chat_with(R"("usage":[1,2,3,4,5,0,6,"m",7])"),
       R"({"id":"chat-2","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,"created_at":1.5,"unread_count":0,"usage":{"context_tokens":1,"context_window":2,"input_tokens":3,"output_tokens":4,"cache_read_tokens":5,"cost_usd":0.0,"turns":6,"model":"m","updated_at":7.0}})",
       ""},
      {"cost given as 0.0", chat_with(R"("usage":{"context_tokens":1,"context_window":2,"input_tokens":3,"output_tokens":4,"cache_read_tokens":5,"cost_usd":0.0,"turns":6,"model":"m","updated_at":7})"),
       R"({"id":"chat-2","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,"created_at":1.5,"unread_count":0,"usage":{"context_tokens":1,"context_window":2,"input_tokens":3,"output_tokens":4,"cache_read_tokens":5,"cost_usd":0.0,"turns":6,"model":"m","updated_at":7.0}})",
       ""},
      {"compactions empty", chat_with(R"("compactions":[])"), minimal, ""},
      {"a compaction as an array, tokens_before 0", chat_with(R"("compactions":[["b","s","m",0,3]])"),
       R"({"id":"chat-2","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,"created_at":1.5,"unread_count":0,"compactions":[{"bot_id":"b","summary":"s","after_message_id":"m","tokens_before":0,"created_at":3.0}]})",
       ""},
      {"largest unread_count", chat_with(R"("unread_count":4294967295)"),
       R"({"id":"chat-2","kind":"dm","title":null,"bot_ids":["bot-1"],"is_pinned":false,"created_at":1.5,"unread_count":4294967295})",
       ""},
      {"white space after the object", minimal + " \n\t\r", minimal, ""},

      {"an array", R"(["chat-2","dm",null,["bot-1"],null,false,1.5])", "",
       "invalid type: sequence, expected struct Chat"},
      {"a string", R"("chat-2")", "", R"(invalid type: string "chat-2", expected struct Chat)"},
      {"id twice", chat_with(R"("id":"x")"), "", "duplicate field `id`"},
      {"unread_count twice", chat_with(R"("unread_count":1,"unread_count":1)"), "",
       "duplicate field `unread_count`"},
      {"usage twice, the first null", chat_with(R"("usage":null,"usage":null)"), "", "duplicate field `usage`"},
      {"unread_count past u32", chat_with(R"("unread_count":4294967296)"), "",
       "invalid value: integer `4294967296`, expected u32"},
      {"unread_count negative", chat_with(R"("unread_count":-1)"), "", "invalid value: integer `-1`, expected u32"},
      {"unread_count null", chat_with(R"("unread_count":null)"), "", "invalid type: null, expected u32"},
      {"tokens_before 0.0", chat_with(R"("compactions":[{"bot_id":"b","summary":"s","after_message_id":"m","tokens_before":0.0,"created_at":3}])"),
       "", "invalid type: floating point `0.0`, expected u64"},
      {"tokens_before -1", chat_with(R"("compactions":[{"bot_id":"b","summary":"s","after_message_id":"m","tokens_before":-1,"created_at":3}])"),
       "", "invalid value: integer `-1`, expected u64"},
      {"tokens_before as text", chat_with(R"("compactions":[{"bot_id":"b","summary":"s","after_message_id":"m","tokens_before":"0","created_at":3}])"),
       "", R"(invalid type: string "0", expected u64)"},
      {"a compaction without summary", chat_with(R"("compactions":[["b","s","m",0,3],{"bot_id":"b"}])"), "",
       "missing field `summary`"},
      {"compactions null", chat_with(R"("compactions":null)"), "", "invalid type: null, expected a sequence"},
      {"usage of eight elements", chat_with(R"("usage":[1,2,3,4,5,0,6,"m"])"), "",
       "invalid length 8, expected struct ChatUsage with 9 elements"},
      {"usage without model", chat_with(R"("usage":{"context_tokens":1,"context_window":2,"input_tokens":3,"output_tokens":4,"cache_read_tokens":5,"cost_usd":0,"turns":6,"updated_at":7})"),
       "", "missing field `model`"},
      {"a token count of 5.0", chat_with(R"("usage":[5.0,2,3,4,5,0,6,"m",7])"), "",
       "invalid type: floating point `5.0`, expected u64"},
      {"a token count of 1e3", chat_with(R"("usage":[1e3,2,3,4,5,0,6,"m",7])"), "",
       "invalid type: floating point `1000.0`, expected u64"},
      {"no bot_ids", R"({"id":"c","kind":"dm","created_at":1})", "", "missing field `bot_ids`"},
      {"the first missing header member", R"({"bot_ids":[]})", "", "missing field `id`"},
      {"is_pinned null", chat_with(R"("is_pinned":null)"), "", "invalid type: null, expected a boolean"},
      {"title a number", chat_with(R"("title":5)"), "", "invalid type: integer `5`, expected a string"},
      {"created_at as text", R"({"id":"c","kind":"dm","bot_ids":[],"created_at":"1"})", "",
       R"(invalid type: string "1", expected f64)"},
      {"a bot id that is not text", R"({"id":"c","kind":"dm","bot_ids":[1],"created_at":1})", "",
       "invalid type: integer `1`, expected a string"},
      // The header is read after the object, so its faults come second.
      {"a header fault and an own fault", R"({"id":1,"kind":"dm","bot_ids":[],"created_at":1,"unread_count":-1})", "",
       "invalid value: integer `-1`, expected u32"},
      {"a header fault alone", R"({"id":1,"kind":"dm","bot_ids":[],"created_at":1,"unread_count":1})", "",
       "invalid type: integer `1`, expected a string"},
      {"text after the object", minimal + " x", "", "trailing characters"},
  };
  // The rows are built from the cases because the mode is the same for each of them. The cases
  // outlive the rows, so a row may refer to their strings.
  std::vector<ReadCase> rows;
  for (const Case& c : cases) rows.push_back({c.name, c.input, c.written, c.fault, text_only});
  // Only the text reader is passed and the other two slots are null, which is why each row is
  // marked text_only. A row meant for another mode needs its reader filled in here first.
  expect_reads<Chat>({&read_chat_json, nullptr, nullptr}, &write_chat_json, rows);
}

// Checks the three records on their own, where each may be an object or an array with its fields
// in order of declaration. The position decides what an array element means, so reordering the
// fields of a record changes how existing arrays are read.
TEST(ChatRecords, HeaderUsageAndCompactionReaders) {
  // In an array, an absent title or owner still takes up its place as null: the sixth element is
  // is_pinned and the seventh created_at in every row that reads. Null does not stand for the
  // default of is_pinned, in an array or elsewhere. An element too many is reported as trailing
  // characters and not as a wrong length.
  const ReadCase headers[] = {
      {"an object", R"({"created_at":2,"is_pinned":true,"bot_ids":[],"kind":"group","id":"c","x":null})",
       R"({"id":"c","kind":"group","title":null,"bot_ids":[],"is_pinned":true,"created_at":2.0})", "", text_only},
      {"seven elements", R"(["c","dm","T",["b"],"b",false,1.5])",
       R"({"id":"c","kind":"dm","title":"T","bot_ids":["b"],"owner_bot_id":"b","is_pinned":false,"created_at":1.5})", "",
       text_only},
      {"seven with nulls", R"(["c","dm",null,[],null,true,1])",
       R"({"id":"c","kind":"dm","title":null,"bot_ids":[],"is_pinned":true,"created_at":1.0})", "", text_only},
      {"six elements", R"(["c","dm",null,[],null,true])", "",
       "invalid length 6, expected struct ChatMeta with 7 elements", text_only},
      // is_pinned has a default and created_at none: the first missing
      // member that must be given is the seventh.
      {"five elements", R"(["c","dm",null,[],null])", "", "invalid length 6, expected struct ChatMeta with 7 elements",
       text_only},
      {"eight elements", R"(["c","dm",null,[],null,true,1,2])", "", "trailing characters", text_only},
      {"id twice", R"({"id":"c","id":"c","kind":"dm","bot_ids":[],"created_at":1})", "", "duplicate field `id`",
       text_only},
      {"is_pinned null in an array", R"(["c","dm",null,[],null,null,1])", "", "invalid type: null, expected a boolean",
       text_only},
      {"a string", R"("c")", "", R"(invalid type: string "c", expected struct ChatMeta)", text_only},
  };
  expect_reads<ChatMeta>({&read_chat_meta_json, nullptr, nullptr}, &write_chat_meta_json, headers);

  // Token counts use the full unsigned 64-bit range. 18446744073709551615 is read and written back
  // digit for digit, while one more no longer fits an integer and is taken as a floating point
  // number. That is why its fault is an invalid type, unlike the 32-bit count of a chat, whose
  // overflow is an invalid value.
  const ReadCase usages[] = {
      {"nine elements", R"([1,2,3,4,5,0.5,6,"m",7.25])",
       R"({"context_tokens":1,"context_window":2,"input_tokens":3,"output_tokens":4,"cache_read_tokens":5,"cost_usd":0.5,"turns":6,"model":"m","updated_at":7.25})",
       "", text_only},
      {"ten elements", R"([1,2,3,4,5,0,6,"m",7,8])", "", "trailing characters", text_only},
      {"the largest u64", R"([18446744073709551615,0,0,0,0,0,0,"",0])",
       R"({"context_tokens":18446744073709551615,"context_window":0,"input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cost_usd":0.0,"turns":0,"model":"","updated_at":0.0})",
       "", text_only},
      {"past u64", R"([18446744073709551616,0,0,0,0,0,0,"",0])", "",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", text_only},
  };
  expect_reads<ChatUsage>({&read_chat_usage_json, nullptr, nullptr}, &write_chat_usage_json, usages);

  // No field of a compaction has a default, so four elements are reported with their true length
  // of 4. A null bot is a fault too, since the text members here are not optional.
  const ReadCase compactions[] = {
      {"five elements", R"(["b","s","m",7,1])",
       R"({"bot_id":"b","summary":"s","after_message_id":"m","tokens_before":7,"created_at":1.0})", "", text_only},
      {"four elements", R"(["b","s","m",7])", "", "invalid length 4, expected struct Compaction with 5 elements",
       text_only},
      {"a null bot", R"({"bot_id":null,"summary":"s","after_message_id":"m","tokens_before":7,"created_at":1})", "",
       "invalid type: null, expected a string", text_only},
  };
  expect_reads<Compaction>({&read_compaction_json, nullptr, nullptr}, &write_compaction_json, compactions);
}

// A list is read as a whole or not at all: one bad element fails the read, and the elements before
// it are not handed back.
TEST(ChatRecords, ListReadersFailAtTheFirstBadElement) {
  // Mixes one header as an object with one as an array, because each element may choose its own
  // form.
  auto chats = read_chat_meta_list_json(
      R"([{"id":"a","kind":"dm","bot_ids":["b"],"created_at":1},["c","group",null,[],null,false,2]])");
  ASSERT_TRUE(chats.ok()) << chats.error().message();
  // Has to be an ASSERT, because the next line reads the second element and would run past the end
  // of a shorter list.
  ASSERT_EQ(chats->size(), 2u);
  EXPECT_EQ((*chats)[1].id, "c");

  // Both the second and the third element are bad. The reader stops at the second, so the fault
  // speaks of its missing kind and not of the number given as kind in the third.
  auto bad = read_chat_meta_list_json(
      R"([{"id":"a","kind":"dm","bot_ids":["b"],"created_at":1},{"id":"c"},{"kind":1}])");
  ASSERT_FALSE(bad.ok());
  // The position is checked here in full. The opening bracket, the first object and the comma take
  // up 55 columns and {"id":"c"} another 10, so column 65 is the closing brace of the second
  // element: a missing member is noticed only when its object ends.
  EXPECT_EQ(bad.error().message(), "missing field `kind` at line 1 column 65");
  EXPECT_EQ(fault_without_position(read_chat_meta_list_json("{}").error()),
            "invalid type: map, expected a sequence");
  EXPECT_TRUE(read_chat_meta_list_json("[]").value().empty());

  // The first compaction is good and the second has a negative token count, so this fails in the
  // same way as the list of headers.
  auto compactions = read_compaction_list_json(R"([["b","s","m",1,2],["c","s","m",-1,2]])");
  ASSERT_FALSE(compactions.ok());
  EXPECT_EQ(fault_without_position(compactions.error()), "invalid value: integer `-1`, expected u64");
  // The created_at given as the integer 2 is read into a double and equals 2.0.
  EXPECT_EQ(read_compaction_list_json(R"([["b","s","m",1,2]])").value(),
            (std::vector<Compaction>{{"b", "s", "m", 1, 2.0}}));
}

// The index a name matches is its position in the record, the same order that the array form and
// the text writers use. A field added to the front or the middle moves the indexes of those after
// it.
TEST(ChatRecords, FieldNamesInDeclarationOrder) {
  // Checking the first and the last index at compile time also requires the match functions to
  // stay constexpr. A mismatch breaks the build instead of failing a run.
  static_assert(match_chat_meta_field("id") == 0);
  static_assert(match_chat_meta_field("created_at") == 6);
  static_assert(match_chat_usage_field("context_tokens") == 0);
  static_assert(match_chat_usage_field("updated_at") == 8);
  const std::string_view meta_names[] = {"id", "kind", "title", "bot_ids", "owner_bot_id", "is_pinned",
                                         "created_at"};
  // The result is optional, and comparing it with a plain index fails both for a wrong index and
  // for no match.
  for (std::size_t i = 0; i < std::size(meta_names); ++i) EXPECT_EQ(match_chat_meta_field(meta_names[i]), i);
  const std::string_view usage_names[] = {"context_tokens", "context_window", "input_tokens",
                                          "output_tokens",  "cache_read_tokens", "cost_usd",
                                          "turns",          "model",          "updated_at"};
  for (std::size_t i = 0; i < std::size(usage_names); ++i) EXPECT_EQ(match_chat_usage_field(usage_names[i]), i);
  // Exact bytes only: no other case, no aliases, the chat's own members
  // are not the header's.
  for (std::string_view other : {"ID", "botIds", "bot_id", "unread_count", "usage", "compactions", ""}) {
    // An unknown name gives nullopt and not 0, because 0 is the valid index of id. The empty name
    // has to be unknown as well.
    EXPECT_EQ(match_chat_meta_field(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace zelto::chat
