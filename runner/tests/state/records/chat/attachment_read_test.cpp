// Reading attachments, alone, as an optional member, and inside bodies.
#include <gtest/gtest.h>

#include <optional>

#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

// Checks how an attachment is read from JSON text, from a parsed value and from buffered content,
// then as an optional on its own and as a member of another record. The table pairs each input
// with either the text the writer should give back or the fault message. Where the ways of reading
// disagree, a row names the modes it holds for. The last test needs the `fields` entry for Holder,
// so the file leaves its namespace between that struct and the test and then comes back.
const RecordReaders<Attachment> attachment_readers{&read_attachment_json, &read_attachment_value,
                                                   &read_attachment_content};

TEST(AttachmentRead, Attachments) {
  // The two integer limits fail in different ways. A size of 18446744073709551615 is the largest
  // u64, and one more no longer fits an integer, so it is reported as a floating point type fault.
  // A width of 4294967296 is still a readable integer, so it gives a value fault against u32. A
  // whole number written as `12.0` or `1e3` counts as floating point and is refused. In array form
  // the first four elements are required and the last three optional, so four to seven elements
  // are accepted.
  const ReadCase cases[] = {
      {"without sizes", R"({"id":"a","name":"n","mime":"m","size":1})", R"({"id":"a","name":"n","mime":"m","size":1})"},
      {"null width", R"({"id":"a","name":"n","mime":"m","size":1,"width":null,"height":2})",
       R"({"id":"a","name":"n","mime":"m","size":1,"height":2})"},
      {"any order", R"({"height":480,"width":640,"size":10,"mime":"image/png","name":"a.png","id":"att-0123456789ab"})",
       R"({"id":"att-0123456789ab","name":"a.png","mime":"image/png","size":10,"width":640,"height":480})"},
      {"empty texts", R"({"id":"","name":"","mime":"","size":0})", R"({"id":"","name":"","mime":"","size":0})"},
      {"a backslash id is kept", R"({"id":"a\\b","name":"n","mime":"m","size":1})",
       R"({"id":"a\\b","name":"n","mime":"m","size":1})"},
      {"extra members of any value", R"({"path":"/x","url":{"a":[{"b":[]}]},"id":"a","name":"n","mime":"m","size":1})",
       R"({"id":"a","name":"n","mime":"m","size":1})"},
      {"largest size", R"({"id":"a","name":"n","mime":"m","size":18446744073709551615})",
       R"({"id":"a","name":"n","mime":"m","size":18446744073709551615})"},
      {"largest width", R"({"id":"a","name":"n","mime":"m","size":0,"width":4294967295})",
       R"({"id":"a","name":"n","mime":"m","size":0,"width":4294967295})"},
      {"size 12.0", R"({"id":"a","name":"n","mime":"m","size":12.0})", "", "invalid type: floating point `12.0`, expected u64"},
      {"size 1e3", R"({"id":"a","name":"n","mime":"m","size":1e3})", "", "invalid type: floating point `1000.0`, expected u64"},
      {"size -1", R"({"id":"a","name":"n","mime":"m","size":-1})", "", "invalid value: integer `-1`, expected u64"},
      {"size as text", R"({"id":"a","name":"n","mime":"m","size":"12"})", "", R"(invalid type: string "12", expected u64)"},
      {"size past u64", R"({"id":"a","name":"n","mime":"m","size":18446744073709551616})", "",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"width past u32", R"({"id":"a","name":"n","mime":"m","size":1,"width":4294967296})", "",
       "invalid value: integer `4294967296`, expected u32"},
      {"width -1", R"({"id":"a","name":"n","mime":"m","size":1,"width":-1})", "", "invalid value: integer `-1`, expected u32"},
      {"width twice, first null", R"({"id":"a","name":"n","mime":"m","size":1,"width":null,"width":2})", "",
       "duplicate field `width`", text_and_content},
      {"ID is not id", R"({"ID":"a","name":"n","mime":"m","size":1})", "", "missing field `id`"},
      {"null name", R"({"id":"a","name":null,"mime":"m","size":1})", "", "invalid type: null, expected a string"},
      {"missing mime and size", R"({"id":"a","name":"n"})", "", "missing field `mime`"},
      {"array of four", R"(["a","n","m",1])", R"({"id":"a","name":"n","mime":"m","size":1})"},
      {"array of five", R"(["a","n","m",1,640])", R"({"id":"a","name":"n","mime":"m","size":1,"width":640})"},
      {"array of six, width null", R"(["a","n","m",1,null,480])", R"({"id":"a","name":"n","mime":"m","size":1,"height":480})"},
      {"array of seven", R"(["a","n","m",1,2,3,"ab"])",
       R"({"id":"a","name":"n","mime":"m","size":1,"width":2,"height":3,"sha256":"ab"})"},
      {"array of three", R"(["a","n","m"])", "", "invalid length 3, expected struct Attachment with 7 elements"},
      {"array of eight", R"(["a","n","m",1,2,3,"ab",4])", "", "trailing characters", text_only},
      {"array of eight", R"(["a","n","m",1,2,3,"ab",4])", "", "invalid length 8, expected fewer elements in array", value_only},
      {"array of eight", R"(["a","n","m",1,2,3,"ab",4])", "", "invalid length 8, expected 7 elements in sequence", content_only},
      {"null", "null", "", "invalid type: null, expected struct Attachment"},
      {"text", R"("att-1")", "", R"(invalid type: string "att-1", expected struct Attachment)"},
  };
  // Passing the writer lets a row check the record by its rewritten text: members return in a
  // fixed order, unknown members disappear, and a null width is left out. The row with width twice
  // is refused although the first one is null, so an empty optional must not be taken as a sign
  // that the member has not been seen yet.
  expect_reads<Attachment>(attachment_readers, &write_attachment_json, cases);
}

// A request without an attachment parameter reads null in its place.
TEST(AttachmentRead, MissingParameterIsNull) {
  auto read = read_attachment_value(json::Value());
  // Stops the test here if the read succeeds, because the next line needs a fault to look at.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "invalid type: null, expected struct Attachment");
}

// Null, with or without white space around it, means no attachment. Anything else has to pass the
// full attachment rules.
TEST(AttachmentRead, OptionalAttachment) {
  EXPECT_EQ(read_optional_attachment_json("null").value(), std::nullopt);
  EXPECT_EQ(read_optional_attachment_json(" \n null ").value(), std::nullopt);
  EXPECT_EQ(read_optional_attachment_json(R"(["a","n","image/png",3])").value(),
            (Attachment{"a", "n", "image/png", 3, std::nullopt, std::nullopt}));
  // An incomplete object is a fault and does not fall back to an absent attachment.
  EXPECT_FALSE(read_optional_attachment_json(R"({"id":"a"})").ok());
  // Empty text is not the same as null: it holds no JSON value at all, so it fails.
  EXPECT_FALSE(read_optional_attachment_json("").ok());
}

// Another record holds an attachment as an optional member (a bot's avatar).
struct Holder {
  std::string name;
  std::optional<Attachment> avatar;
  // The comparisons of whole Holder records below need this; it compares the name and then the
  // avatar, including whether there is one.
  friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace
}  // namespace zelto::chat

namespace zelto::json {
// A specialization has to sit in the namespace of its template and come before the first use that
// would instantiate it, hence its place ahead of the test. The order of the field entries is the
// order in which members are written.
template <>
inline constexpr auto fields<chat::Holder> =
    record("Holder", field("name", &chat::Holder::name), field("avatar", &chat::Holder::avatar));
}  // namespace zelto::json

namespace zelto::chat {
namespace {

TEST(AttachmentRead, AsAnOptionalMember) {
  EXPECT_EQ(json::from_json<Holder>(R"({"name":"b","avatar":null})").value(), (Holder{"b", std::nullopt}));
  // A missing avatar and a null one must give the same record.
  EXPECT_EQ(json::from_json<Holder>(R"({"name":"b"})").value(), (Holder{"b", std::nullopt}));
  const Holder with{"b", Attachment{"a", "n", "image/png", 3, 1, 2}};
  EXPECT_EQ(json::to_json(with),
            R"({"name":"b","avatar":{"id":"a","name":"n","mime":"image/png","size":3,"width":1,"height":2}})");
  // An absent avatar is left out of the text, not written as null, and the missing-member case
  // above shows that such text still reads.
  EXPECT_EQ(json::to_json(Holder{"b", std::nullopt}), R"({"name":"b"})");
  EXPECT_EQ(json::from_json<Holder>(json::to_json(with)).value(), with);
  EXPECT_FALSE(json::from_json<Holder>(R"({"name":"b","avatar":"a.png"})").ok());
}

}  // namespace
}  // namespace zelto::chat
