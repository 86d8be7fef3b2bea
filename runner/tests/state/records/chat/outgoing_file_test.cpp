// Files that local clients hand to the Runner: read from a request's value
// tree and from text alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/parse.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"
#include "runner/tests/support/chat_state_printers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::fault_without_position;
using testing::expect_reads;
using testing::ReadCase;
using testing::text_and_value;
using testing::text_only;
using testing::value_only;

// Sets the path and leaves the other members as a new OutgoingFile has them. The list test
// compares whole records with ==, so those defaults must equal what the readers give for members
// the input leaves out.
OutgoingFile file_at(std::string path) {
  OutgoingFile file;
  file.path = std::move(path);
  return file;
}

// Takes value() without checking the parse, so the text must be valid JSON. Inputs meant to fail
// here are well formed and have only the wrong shape, which leaves the fault to the record reader.
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

// The record is read only; tests show what was read as the text the
// record's fields would give.
void write_outgoing_file(std::string& out, const OutgoingFile& file) { json::append_json(out, file); }

// Each row gives a name, the input, the text expected when the record is written back, the
// expected fault and the modes to run. Rows that read leave the fault empty, and rows that fail
// leave the written text empty. Where the two readers differ, the same input stands in two rows,
// one for each mode.
TEST(OutgoingFileRecord, ReaderFromTextAndValue) {
  // Members stand in the order the writer emits them, which is also the order of the positional
  // form: path, id, name, mime, width, height.
  constexpr std::string_view full =
      R"({"path":"/home/ada/a.png","id":"att-1","name":"a.png","mime":"image/png","width":640,"height":480})";
  // Expected from two inputs: an object whose null members count as absent, and the array
  // ["/a",null,"n"], where null holds the place of id so that "n" lands in name.
  constexpr std::string_view named = R"({"path":"/a","name":"n"})";
  // Sizes must be whole u32 numbers: 4294967295 is 2^32 - 1 and reads, one more is refused, and
  // 12.0 is refused although it has no fraction. An array may stop early once it has the path, so
  // one, three and six elements read and none fails. A seventh element fails in both modes with
  // different words, since the text reader stops at characters it did not expect while the value
  // reader knows the length is 7.
  const ReadCase cases[] = {
      {"path only", R"({"path":"/a"})", R"({"path":"/a"})", "", text_and_value},
      {"every member", full, full, "", text_and_value},
      {"nulls and unknown members", R"({"id":null,"name":"n","x":{"y":[1]},"mime":null,"width":null,"path":"/a","z":1})",
       named, "", text_and_value},
      {"smallest and largest sizes", R"({"path":"/a","width":0,"height":4294967295})",
       R"({"path":"/a","width":0,"height":4294967295})", "", text_and_value},
      {"an array of the path only", R"(["/a"])", R"({"path":"/a"})", "", text_and_value},
      {"an array of three", R"(["/a",null,"n"])", named, "", text_and_value},
      {"an array of six", R"(["/home/ada/a.png","att-1","a.png","image/png",640,480])", full, "", text_and_value},
      // A request's parameters arrive as a value tree, which keeps the last
      // of a repeated name.
      {"path twice", R"({"path":"/a","path":"/b"})", "", "duplicate field `path`", text_only},
      {"path twice", R"({"path":"/a","path":"/b"})", R"({"path":"/b"})", "", value_only},

      {"width 12.0", R"({"path":"/a","width":12.0})", "", "invalid type: floating point `12.0`, expected u32",
       text_and_value},
      {"width 1e2", R"({"path":"/a","width":1e2})", "", "invalid type: floating point `100.0`, expected u32",
       text_and_value},
      {"width -1", R"({"path":"/a","width":-1})", "", "invalid value: integer `-1`, expected u32", text_and_value},
      {"height 4294967296", R"(["/a",null,null,null,1,4294967296])", "",
       "invalid value: integer `4294967296`, expected u32", text_and_value},
      {"no path", R"({"name":"n"})", "", "missing field `path`", text_and_value},
      {"path null", R"({"path":null})", "", "invalid type: null, expected a string", text_and_value},
      {"id a number", R"({"path":"/a","id":1})", "", "invalid type: integer `1`, expected a string", text_and_value},
      {"an empty array", "[]", "", "invalid length 0, expected struct OutgoingFile with 6 elements", text_and_value},
      {"an array of seven", R"(["/a",null,null,null,null,null,null])", "", "trailing characters", text_only},
      {"an array of seven", R"(["/a",null,null,null,null,null,null])", "",
       "invalid length 7, expected fewer elements in array", value_only},
      {"a string", R"("/a")", "", R"(invalid type: string "/a", expected struct OutgoingFile)", text_and_value},
      {"null", "null", "", "invalid type: null, expected struct OutgoingFile", text_and_value},
  };
  // The text reader and the value reader fill the first two places and the third is null. Each row
  // therefore names its modes as text, value or both.
  expect_reads<OutgoingFile>({&read_outgoing_file_json, &read_outgoing_file_value, nullptr}, &write_outgoing_file,
                             cases);
}

// Checks the list readers first, then the parameter reader, which takes a pointer to a value and
// accepts two inputs the list readers have no place for or refuse: a missing value and null.
TEST(OutgoingFileRecord, ListsAndTheAttachmentsParameter) {
  const std::vector<OutgoingFile> two = {file_at("/a"), file_at("/b")};
  // Each element picks its own form, so an object and a positional array can stand in one list and
  // give equal kinds of record.
  EXPECT_EQ(read_outgoing_file_list_value(value_of(R"([{"path":"/a"},["/b"]])")).value(), two);
  EXPECT_EQ(read_outgoing_file_list_json(R"([{"path":"/a"},["/b"]])").value(), two);
  EXPECT_TRUE(read_outgoing_file_list_value(value_of("[]")).value().empty());

  // One fault text serves both list readers. In the last row the second element fails on its
  // numeric path before the third, {}, can report a missing path, so the first bad element decides
  // the message.
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view fault;
  } failing[] = {
      {"an object", R"({"path":"/a"})", "invalid type: map, expected a sequence"},
      {"null", "null", "invalid type: null, expected a sequence"},
      {"a bad second element", R"([{"path":"/a"},{"path":1},{}])", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    auto list = read_outgoing_file_list_value(value_of(c.input));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(), c.fault);
    auto from_text = read_outgoing_file_list_json(c.input);
    ASSERT_FALSE(from_text.ok());
    // A fault from text also carries a position, which is taken off before comparing. The value
    // reader's message above is compared as it stands.
    EXPECT_EQ(fault_without_position(from_text.error()), c.fault);
  }

  // Missing and null mean no files; a list that does not read fails the
  // request rather than dropping the files unseen.
  EXPECT_TRUE(read_outgoing_files_param(nullptr).value().empty());
  // A default-built Value serves as JSON null here. The list reader refuses null as "expected a
  // sequence", so accepting it is the parameter reader's own rule.
  const json::Value null;
  EXPECT_TRUE(read_outgoing_files_param(&null).value().empty());
  const json::Value list = value_of(R"([{"path":"/a"},["/b"]])");
  EXPECT_EQ(read_outgoing_files_param(&list).value(), two);
  // The first element is good and the second has no path. The whole parameter fails with the
  // element's own message, and no shortened list comes back.
  const json::Value bad = value_of(R"([{"path":"/a"},{"name":"b"}])");
  auto refused = read_outgoing_files_param(&bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "missing field `path`");
  // A lone file object is not taken as a list of one.
  const json::Value one = value_of(R"({"path":"/a"})");
  EXPECT_FALSE(read_outgoing_files_param(&one).ok());
}

}  // namespace
}  // namespace zelto::chat
