// The relay's blob, machine and history-slot records, read from value trees
// as the relay client reads its replies, and the replies around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/tests/support/sync_printers.hpp"

namespace zelto::roster {
namespace {

// A text that does not parse fails the running test but does not stop it: the null value returned
// instead lets the caller go on to its own checks.
json::Value tree(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// One row: a reply fragment and either the record it reads as or the fault.
template <class T>
struct ValueCase {
  std::string_view name;
  std::string_view input;
  // Empty for a row that must fail; only then is `fault` looked at.
  std::optional<T> expected;
  // The whole message, compared for equality. The default lets rows that read leave it out.
  std::string_view fault = {};
};

// Callers name T themselves, as in `expect_value_reads<BlobIn>`, because a plain array of cases
// converts to the span only once T is known and cannot be used to deduce it.
template <class T>
void expect_value_reads(Result<T> (*read)(const json::Value&), std::span<const ValueCase<T>> cases) {
  for (const ValueCase<T>& c : cases) {
    // Tags each failure in this turn of the loop with the row's name and input, including a parse
    // failure inside `tree`.
    SCOPED_TRACE(::testing::Message() << c.name << ": " << c.input);
    const Result<T> got = read(tree(c.input));
    if (!c.expected) {
      // ASSERT leaves the function, so a row that wrongly reads ends the table here, before
      // `error()` is asked of a result that holds a value.
      ASSERT_FALSE(got.ok());
      // An exact match, so a line or column added to the message would fail it. The text readers
      // are separate functions with tables of their own.
      EXPECT_EQ(got.error().message(), c.fault) << "value input carries no position";
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *c.expected);
  }
}

// The initialisers stand in the order of the record's array form: id, kind, recipient, seq,
// ciphertext, created_at. Adding or moving a member changes both this line and the array rows
// below.
const BlobIn job_blob{"b1", "job", "mk", 12, "c2VhbGVk", 1700000000};
// No recipient, a negative seq, an empty ciphertext and a zero time are all values to be read as
// they stand. None of them may be taken for a missing member, apart from the recipient, where null
// and absence mean the same.
const BlobIn chat_blob{"b2", "chat", std::nullopt, -1, "", 0};

// An object may name its members in any order, and the recipient may be absent. The array form
// goes by position, so there the recipient needs at least a null: `["b2","chat"]` fails with
// length 2, while the object without the recipient reads. Of several missing members the first in
// record order is named, so an object with just id and kind is faulted for `seq`. A repeated key
// keeps its last value here, whereas the text readers of the other records call it a duplicate
// field.
TEST(BlobInRecord, Reading) {
  // Integers are judged by how they are written: 12.0 and 1e3 are floating point and refused
  // although their values are whole, and 1e3 is shown as `1000.0`. Both ends of i64 read, and one
  // past the top, 9223372036854775808, is an invalid value and not an invalid type. An array that
  // is too short names the record and its six elements; one that is too long gets the other
  // message, about fewer elements.
  const ValueCase<BlobIn> cases[] = {
      {"object", R"({"created_at":1700000000,"ciphertext":"c2VhbGVk","seq":12,"recipient_machine_pubkey":"mk",)"
                 R"("kind":"job","id":"b1"})",
       job_blob},
      {"no recipient", R"({"id":"b2","kind":"chat","seq":-1,"ciphertext":"","created_at":0})", chat_blob},
      {"null recipient", R"({"id":"b2","kind":"chat","recipient_machine_pubkey":null,"seq":-1,"ciphertext":"",)"
                         R"("created_at":0})",
       chat_blob},
      {"array of six", R"(["b1","job","mk",12,"c2VhbGVk",1700000000])", job_blob},
      {"null third in the array", R"(["b2","chat",null,-1,"",0])", chat_blob},
      {"a key twice keeps the last", R"({"id":"x","id":"b2","kind":"chat","seq":-1,"ciphertext":"","created_at":0})",
       chat_blob},
      {"unknown keys skipped", R"({"id":"b2","kind":"chat","seq":-1,"ciphertext":"","created_at":0,"group":"g",)"
                               R"("slot":"s"})",
       chat_blob},
      {"free kind", R"(["b3","file",null,9223372036854775807,"x",-9223372036854775808])",
       BlobIn{"b3", "file", std::nullopt, std::numeric_limits<std::int64_t>::max(), "x",
              std::numeric_limits<std::int64_t>::min()}},

      {"seq 12.0", R"(["b1","job","mk",12.0,"c2VhbGVk",1])", std::nullopt,
       "invalid type: floating point `12.0`, expected i64"},
      {"seq past i64", R"(["b1","job","mk",9223372036854775808,"c2VhbGVk",1])", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"seq 1e3", R"(["b1","job","mk",1e3,"c2VhbGVk",1])", std::nullopt, "invalid type: floating point `1000.0`, expected i64"},
      {"array of five", R"(["b2","chat",null,-1,""])", std::nullopt,
       "invalid length 5, expected struct BlobIn with 6 elements"},
      {"array of two needs the recipient", R"(["b2","chat"])", std::nullopt,
       "invalid length 2, expected struct BlobIn with 6 elements"},
      {"array of seven", R"(["b2","chat",null,-1,"",0,null])", std::nullopt,
       "invalid length 7, expected fewer elements in array"},
      {"nothing", "{}", std::nullopt, "missing field `id`"},
      {"no seq, ciphertext or created_at", R"({"id":"b","kind":"k"})", std::nullopt, "missing field `seq`"},
      {"no created_at", R"({"id":"b","kind":"k","seq":1,"ciphertext":""})", std::nullopt, "missing field `created_at`"},
      {"recipient a number", R"({"id":"b","kind":"k","recipient_machine_pubkey":7,"seq":1,"ciphertext":"","created_at":0})",
       std::nullopt, "invalid type: integer `7`, expected a string"},
      {"a text", R"("b1")", std::nullopt, "invalid type: string \"b1\", expected struct BlobIn"},
  };
  expect_value_reads<BlobIn>(&read_blob_in_value, cases);
}

TEST(MachineInRecord, Reading) {
  // `last_seen` comes before `created_at`, in this record and in the array form. Both are plain
  // integers, so swapping them would still compile; the differing numbers make the comparison
  // catch it.
  const MachineIn laptop{"mk", "bk", 1700000100, 1690000000, true};
  // `online` is false here because that is what a missing member reads as, both in an object and
  // in an array of four. A null is no substitute for leaving it out: it fails as a non-boolean.
  const MachineIn idle{"mk", "bk", 5, 4, false};
  // Only the last position may be dropped from the array. Three elements lack `created_at` and
  // fail with length 3, and a sixth element is refused even after five good ones.
  const ValueCase<MachineIn> cases[] = {
      {"object", R"({"online":true,"created_at":1690000000,"last_seen":1700000100,"box_pubkey":"bk","machine_pubkey":"mk"})",
       laptop},
      {"no online", R"({"machine_pubkey":"mk","box_pubkey":"bk","last_seen":5,"created_at":4})", idle},
      {"array of five", R"(["mk","bk",1700000100,1690000000,true])", laptop},
      {"array of four", R"(["mk","bk",5,4])", idle},
      {"null online", R"({"machine_pubkey":"mk","box_pubkey":"bk","last_seen":5,"created_at":4,"online":null})",
       std::nullopt, "invalid type: null, expected a boolean"},
      {"array of three", R"(["mk","bk",5])", std::nullopt,
       "invalid length 3, expected struct MachineIn with 5 elements"},
      {"array of six", R"(["mk","bk",5,4,false,0])", std::nullopt, "invalid length 6, expected fewer elements in array"},
      {"no box key", R"({"machine_pubkey":"mk","last_seen":5,"created_at":4})", std::nullopt,
       "missing field `box_pubkey`"},
      {"last_seen 1.5", R"(["mk","bk",1.5,4])", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
  };
  expect_value_reads<MachineIn>(&read_machine_in_value, cases);
}

TEST(GroupSlotRecord, Reading) {
  // Checked while compiling. The number is the member's position in the array form, so `[3,[]]` is
  // place 3 with no blobs.
  static_assert(match_group_slot_field("place") == 0);
  static_assert(match_group_slot_field("blobs") == 1);
  // A name without a match is skipped by the object reader, as the row with `"next":4` shows.
  static_assert(!match_group_slot_field("next"));
  // A fault inside a blob comes out with the blob's own wording and nothing about the slot around
  // it: five elements in the inner array give the message about struct BlobIn, not GroupSlot.
  // `blobs` may be empty but not absent.
  const ValueCase<GroupSlot> cases[] = {
      {"empty blobs", R"({"place":3,"blobs":[]})", GroupSlot{3, {}}},
      {"blobs", R"({"blobs":[["b2","chat",null,-1,"",0]],"place":-2,"next":4})", GroupSlot{-2, {chat_blob}}},
      {"array", R"([0,[["b1","job","mk",12,"c2VhbGVk",1700000000]]])", GroupSlot{0, {job_blob}}},
      {"no blobs", R"({"place":3})", std::nullopt, "missing field `blobs`"},
      {"place 1.5", R"({"place":1.5,"blobs":[]})", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
      {"array of one", "[3]", std::nullopt, "invalid length 1, expected struct GroupSlot with 2 elements"},
      {"a bad blob", R"({"place":3,"blobs":[["b2","chat",null,-1,""]]})", std::nullopt,
       "invalid length 5, expected struct BlobIn with 6 elements"},
      {"blobs not a list", R"({"place":3,"blobs":{}})", std::nullopt, "invalid type: map, expected a sequence"},
  };
  expect_value_reads<GroupSlot>(&read_group_slot_value, cases);
}

TEST(RelayRecordLists, FromArraysOnly) {
  // The list keeps the order of the array: the chat blob stands first although its seq, -1, is the
  // lower one.
  EXPECT_EQ(read_blob_list_value(tree(R"([["b2","chat",null,-1,"",0],["b1","job","mk",12,"c2VhbGVk",1700000000]])"))
                .value(),
            (std::vector<BlobIn>{chat_blob, job_blob}));
  EXPECT_TRUE(read_machine_list_value(tree("[]")).value().empty());
  EXPECT_EQ(read_group_slot_list_value(tree(R"([[1,[]],[2,[]]])")).value(),
            (std::vector<GroupSlot>{{1, {}}, {2, {}}}));
  // The first bad element decides the fault and the whole list is lost with it. In the last row
  // element 0 is good, element 1 lacks `kind`, and the 7 after it, which would give another
  // message, is not reported.
  const struct {
    std::string_view input, fault;
  } faults[] = {
      {R"({"0":["b2","chat",null,-1,"",0]})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([["b2","chat",null,-1,"",0],{"id":"b"},7])", "missing field `kind`"},
  };
  for (const auto& f : faults) {
    const auto list = read_blob_list_value(tree(f.input));
    ASSERT_FALSE(list.ok()) << f.input;
    EXPECT_EQ(list.error().message(), f.fault);
  }
  // Stands outside the table because the machine list has another result type; the wording for a
  // non-array is the same.
  const auto machines = read_machine_list_value(tree(R"("x")"));
  ASSERT_FALSE(machines.ok());
  EXPECT_EQ(machines.error().message(), "invalid type: string \"x\", expected a sequence");
}

TEST(RelayReplies, BlobListing) {
  // The cursor the caller already holds. No reply below carries 7, so a result of 7 can come only
  // from the fallback.
  constexpr std::int64_t since = 7;
  const struct {
    std::string_view name;
    std::string_view reply;
    std::size_t blobs;
    // The cursor to go on from: the relay's own seq, or `since` when the list is empty and the seq
    // is missing or not an i64. Even 42.0 does not count as one.
    std::int64_t seq;
    std::string_view fault = {};
  } cases[] = {
      {"blobs and seq", R"({"blobs":[["b2","chat",null,-1,"",0]],"seq":42})", 1, 42},
      {"negative seq", R"({"blobs":[],"seq":-5})", 0, -5},
      {"seq as text", R"({"blobs":[],"seq":"42"})", 0, since},
      {"seq as a float", R"({"blobs":[],"seq":42.0})", 0, since},
      {"seq past i64", R"({"blobs":[],"seq":9223372036854775808})", 0, since},
      {"no seq", R"({"blobs":[]})", 0, since},
      // Blobs without the relay's own seq could move the cursor anywhere.
      {"blobs and no seq", R"({"blobs":[["b2","chat",null,4611686018427387904,"",0]]})", 0, 0,
       listing_without_seq_text},
      {"blobs and a fractional seq", R"({"blobs":[["b2","chat",null,-1,"",0]],"seq":42.5})", 0, 0, listing_without_seq_text},
      {"blobs and seq as text", R"({"blobs":[["b2","chat",null,-1,"",0]],"seq":"42"})", 0, 0, listing_without_seq_text},
      {"blobs and seq null", R"({"blobs":[["b2","chat",null,-1,"",0]],"seq":null})", 0, 0, listing_without_seq_text},
      // A listing that does not read is no empty one: the caller must not
      // take it for "nothing new".
      {"no blobs", R"({"seq":42})", 0, 0, "blob listing: invalid type: null, expected a sequence"},
      {"a bad blob", R"({"blobs":[["b2","chat",null,-1,"",0],{"id":"x"}],"seq":42})", 0, 0,
       "blob listing: missing field `kind`"},
      {"blobs not a list", R"({"blobs":{"a":1},"seq":42})", 0, 0,
       "blob listing: invalid type: map, expected a sequence"},
      {"not an object", "[1,2]", 0, 0, "blob listing: invalid type: null, expected a sequence"},
      {"null", "null", 0, 0, "blob listing: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<BlobListing> listing = read_blob_listing(tree(c.reply), since);
    // An empty fault marks a row that must read, so the zeros in the faulty rows are placeholders
    // that are not compared.
    if (!c.fault.empty()) {
      ASSERT_FALSE(listing.ok());
      EXPECT_EQ(listing.error().message(), c.fault);
      continue;
    }
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    // The count is enough here, since the contents of blobs are compared in the tests of the
    // record and the list.
    EXPECT_EQ(listing->blobs.size(), c.blobs);
    EXPECT_EQ(listing->seq, c.seq);
  }
}

// The two members are treated differently. `slots` must be a readable list, or the page fails with
// the "group page: " prefix; `has_more` counts only as a true boolean, and "true", 1 or absence
// read as false without a fault.
TEST(RelayReplies, GroupPage) {
  const struct {
    std::string_view name;
    std::string_view reply;
    std::size_t slots;
    bool has_more;
    std::string_view fault = {};
  } cases[] = {
      {"slots and more", R"({"slots":[[1,[]],[2,[]]],"has_more":true})", 2, true},
      {"no has_more", R"({"slots":[]})", 0, false},
      {"has_more as text", R"({"slots":[],"has_more":"true"})", 0, false},
      {"has_more as 1", R"({"slots":[],"has_more":1})", 0, false},
      {"no slots", R"({"has_more":true})", 0, false, "group page: invalid type: null, expected a sequence"},
      {"a bad slot", R"({"slots":[{"place":1}]})", 0, false, "group page: missing field `blobs`"},
      {"slots not a list", R"({"slots":"x"})", 0, false,
       "group page: invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = read_group_page(tree(c.reply));
    // As in the blob listing, the counts of a faulty row are not looked at.
    if (!c.fault.empty()) {
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error().message(), c.fault);
      continue;
    }
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->slots.size(), c.slots);
    EXPECT_EQ(page->has_more, c.has_more);
  }
}

// This reader returns a listing and not a Result, so it has no way to report a fault. Whatever
// cannot be read falls back by itself: the machines to an empty list, the offset to 0. One bad
// machine drops all machines, yet the offset from the same reply is kept.
TEST(RelayReplies, MachineListing) {
  constexpr std::int64_t local_now = 1010;
  const struct {
    std::string_view name;
    std::string_view reply;
    std::size_t machines;
    // The local clock minus the relay's: 1010 - 1000 = 10 when the relay is behind, 1010 - 1100 =
    // -90 when it is ahead.
    std::int64_t offset;
  } cases[] = {
      {"relay behind", R"({"machines":[["mk","bk",950,900]],"now":1000})", 1, 10},
      {"relay ahead", R"({"machines":[],"now":1100})", 0, -90},
      {"now as text", R"({"machines":[],"now":"1000"})", 0, 0},
      {"now as a float", R"({"machines":[],"now":1000.0})", 0, 0},
      {"no now", R"({"machines":[]})", 0, 0},
      {"a bad machine drops the list", R"({"machines":[["mk","bk",950]],"now":1000})", 0, 10},
      {"no machines", R"({"now":1010})", 0, 0},
  };
  for (const auto& c : cases) {
    const MachineListing listing = read_machine_listing(tree(c.reply), local_now);
    EXPECT_EQ(listing.machines.size(), c.machines) << c.name;
    EXPECT_EQ(listing.clock_offset, c.offset) << c.name;
  }
  // The first row again, now for `local_time`, which adds the offset of 10 to a relay time: 900
  // becomes 910 and 950 becomes 960.
  const MachineListing listing = read_machine_listing(tree(R"({"machines":[["mk","bk",950,900]],"now":1000})"), 1010);
  ASSERT_EQ(listing.machines.size(), 1u);
  EXPECT_EQ(listing.local_time(listing.machines[0].created_at), 910);
  EXPECT_EQ(listing.local_time(listing.machines[0].last_seen), 960);

  // Clocks at the ends of the range hold there instead of wrapping.
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  // The difference would be the maximum plus 1, which an i64 cannot hold; signed overflow would be
  // undefined behaviour.
  EXPECT_EQ(read_machine_listing(tree(R"({"now":-1})"), most).clock_offset, most);
  EXPECT_EQ(read_machine_listing(tree(R"({"now":1})"), least).clock_offset, least);
  // The addition holds at the ends as well as the subtraction. The extra parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ((MachineListing{{}, 10}.local_time(most)), most);
  EXPECT_EQ((MachineListing{{}, -10}.local_time(least)), least);
}

// Iterators do not convert to bytes, so the braces pick the vector's range constructor and copy
// the characters one by one.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(BlobCiphertext, PaddedAndUnpadded) {
  // RFC 4648 section 10, whose texts are the same in the URL-safe alphabet,
  // and bytes that use its two own symbols.
  const struct {
    // Worked example for the last rows: fb ff is 111110 111111 1111 in groups of six bits, the
    // last filled up with two zeros, giving 62, 63 and 60, which are `-`, `_` and `8`.
    std::vector<std::uint8_t> bytes;
    std::string_view unpadded, padded;
  } cases[] = {
      {bytes_of(""), "", ""},
      {bytes_of("f"), "Zg", "Zg=="},
      {bytes_of("fo"), "Zm8", "Zm8="},
      {bytes_of("foo"), "Zm9v", "Zm9v"},
      {bytes_of("foob"), "Zm9vYg", "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE", "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
      {{0xfb, 0xff}, "-_8", "-_8="},
      {{0xfb, 0xef, 0xbe}, "----", "----"},
      {{0xff, 0xff, 0xff}, "____", "____"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unpadded);
    // Both spellings must give the same bytes; for whole groups of three bytes they are the same
    // text.
    EXPECT_EQ(decode_blob_ciphertext(c.unpadded).value(), c.bytes);
    EXPECT_EQ(decode_blob_ciphertext(c.padded).value(), c.bytes);
  }
  EXPECT_EQ(decode_blob_ciphertext("Zg=").value(), bytes_of("f")) << "one trailing = is dropped like two";
  // `+` belongs to the standard alphabet and not to the URL-safe one. An `=` is dropped only at
  // the end, so at offset 1 it is an invalid symbol. Five symbols are one full group and a single
  // one over, whose six bits cannot make a byte.
  const struct {
    std::string_view text, fault;
  } faults[] = {
      {"Zm+v", "Invalid symbol 43, offset 2."},
      {"Z=g", "Invalid symbol 61, offset 1."},
      {"Zm9vY", "Invalid input length: 5"},
  };
  for (const auto& f : faults) {
    const auto decoded = decode_blob_ciphertext(f.text);
    ASSERT_FALSE(decoded.ok()) << f.text;
    EXPECT_EQ(decoded.error().message(), f.fault);
  }
}

}  // namespace
}  // namespace zelto::roster
