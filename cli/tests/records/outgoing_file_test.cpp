// Files that local clients hand to the Runner: read from a request's value
// tree and from text alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/json/parse.hpp"
#include "cli/src/records/outgoing_file.hpp"
#include "cli/tests/support/chat_state_printers.hpp"
#include "cli/tests/support/read_outcome.hpp"

namespace zelto::chat {
namespace {

using testing::fault_without_position;
using testing::read_as_expected;

// Sets the one required member and leaves the others at their defaults, so each expected file
// below differs from this only in what its case names.
OutgoingFile file_at(std::string path) {
  OutgoingFile file;
  file.path = std::move(path);
  return file;
}

// The text must be valid JSON, as value() is taken unchecked. Repeated names are already merged
// here: {"path":"/a","path":"/b"} becomes a tree with only "/b".
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

// Each input is read twice, straight from text and through a value tree, with an expectation for
// each. They part in two rows: the repeated path, and the array of seven, where the text reader
// reports trailing characters and the value reader counts the elements. Unlike Inline, an array
// may stop early, since only the first place, the path, is required.
TEST(OutgoingFileRecord, ReaderFromTextAndValue) {
  OutgoingFile full = file_at("/home/ada/a.png");
  full.id = "att-1";
  full.name = "a.png";
  full.mime = "image/png";
  full.width = 640;
  full.height = 480;
  // Expected from two inputs: the object whose other known members are null, and the array
  // ["/a",null,"n"], where the name is found by its third place.
  OutgoingFile named = file_at("/a");
  named.name = "n";
  // The two ends of the u32 range. A width of 0 is kept as a size and not taken for a missing one,
  // and 4294967295 is the last height that reads: 4294967296 is refused below.
  OutgoingFile extremes = file_at("/a");
  extremes.width = 0;
  extremes.height = 4294967295u;
  // Only the value reader gives this, for the repeated path; the text reader refuses the same
  // input as a duplicate.
  OutgoingFile last_path = file_at("/b");

  struct Case {
    std::string_view name;
    std::string_view input;
    std::optional<OutgoingFile> text;  // nullopt: fails with text_fault
    std::string_view text_fault;
    std::optional<OutgoingFile> value;  // nullopt: fails with value_fault
    std::string_view value_fault;
  } cases[] = {
      {"path only", R"({"path":"/a"})", file_at("/a"), "", file_at("/a"), ""},
      {"every member",
       R"({"path":"/home/ada/a.png","id":"att-1","name":"a.png","mime":"image/png","width":640,"height":480})", full,
       "", full, ""},
      {"nulls and unknown members", R"({"id":null,"name":"n","x":{"y":[1]},"mime":null,"width":null,"path":"/a","z":1})",
       named, "", named, ""},
      {"smallest and largest sizes", R"({"path":"/a","width":0,"height":4294967295})", extremes, "", extremes, ""},
      {"an array of the path only", R"(["/a"])", file_at("/a"), "", file_at("/a"), ""},
      {"an array of three", R"(["/a",null,"n"])", named, "", named, ""},
      {"an array of six", R"(["/home/ada/a.png","att-1","a.png","image/png",640,480])", full, "", full, ""},
      // A request's parameters arrive as a value tree, which keeps the last
      // of a repeated name.
      {"path twice", R"({"path":"/a","path":"/b"})", std::nullopt, "duplicate field `path`", last_path, ""},

      {"width 12.0", R"({"path":"/a","width":12.0})", std::nullopt, "invalid type: floating point `12.0`, expected u32",
       std::nullopt, "invalid type: floating point `12.0`, expected u32"},
      {"width 1e2", R"({"path":"/a","width":1e2})", std::nullopt, "invalid type: floating point `100.0`, expected u32",
       std::nullopt, "invalid type: floating point `100.0`, expected u32"},
      {"width -1", R"({"path":"/a","width":-1})", std::nullopt, "invalid value: integer `-1`, expected u32",
       std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"height 4294967296", R"(["/a",null,null,null,1,4294967296])", std::nullopt,
       "invalid value: integer `4294967296`, expected u32", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {"no path", R"({"name":"n"})", std::nullopt, "missing field `path`", std::nullopt, "missing field `path`"},
      {"path null", R"({"path":null})", std::nullopt, "invalid type: null, expected a string", std::nullopt,
       "invalid type: null, expected a string"},
      {"id a number", R"({"path":"/a","id":1})", std::nullopt, "invalid type: integer `1`, expected a string",
       std::nullopt, "invalid type: integer `1`, expected a string"},
      {"an empty array", "[]", std::nullopt, "invalid length 0, expected struct OutgoingFile with 6 elements",
       std::nullopt, "invalid length 0, expected struct OutgoingFile with 6 elements"},
      {"an array of seven", R"(["/a",null,null,null,null,null,null])", std::nullopt, "trailing characters",
       std::nullopt, "invalid length 7, expected fewer elements in array"},
      {"a string", R"("/a")", std::nullopt, R"(invalid type: string "/a", expected struct OutgoingFile)", std::nullopt,
       R"(invalid type: string "/a", expected struct OutgoingFile)"},
      {"null", "null", std::nullopt, "invalid type: null, expected struct OutgoingFile", std::nullopt,
       "invalid type: null, expected struct OutgoingFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace names the row but not the reader, so the two checks label themselves.
    EXPECT_TRUE(read_as_expected(read_outgoing_file_json(c.input), c.text, c.text_fault)) << "text";
    EXPECT_TRUE(read_as_expected(read_outgoing_file_value(value_of(c.input)), c.value, c.value_fault)) << "value";
  }
}

// Lists read their elements by the same rules as a single file, so object and array forms may be
// mixed and keep their order. An empty list is valid.
TEST(OutgoingFileRecord, ListsAndTheAttachmentsParameter) {
  const std::vector<OutgoingFile> two = {file_at("/a"), file_at("/b")};
  EXPECT_EQ(read_outgoing_file_list_value(value_of(R"([{"path":"/a"},["/b"]])")).value(), two);
  EXPECT_EQ(read_outgoing_file_list_json(R"([{"path":"/a"},["/b"]])").value(), two);
  EXPECT_TRUE(read_outgoing_file_list_value(value_of("[]")).value().empty());

  // One fault serves both readers, because no row here repeats a name or has too many elements.
  // The last row shows that reading stops at the first bad element: the fault is that of
  // {"path":1}, not the missing path of the {} after it.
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
    // An ASSERT, since error() is read next and has a meaning only for a failed result.
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(), c.fault);
    auto from_text = read_outgoing_file_list_json(c.input);
    ASSERT_FALSE(from_text.ok());
    // The text reader's message goes through fault_without_position before it is compared; the
    // value reader's has to equal the bare fault as it stands.
    EXPECT_EQ(fault_without_position(from_text.error()), c.fault);
  }

  // Missing and null mean no files; a list that does not read fails the
  // request rather than dropping the files unseen.
  EXPECT_TRUE(read_outgoing_files_param(nullptr).value().empty());
  // A default json::Value is null. The pointer to it is the parameter given as null, where nullptr
  // above is the parameter left out.
  const json::Value null;
  EXPECT_TRUE(read_outgoing_files_param(&null).value().empty());
  const json::Value list = value_of(R"([{"path":"/a"},["/b"]])");
  EXPECT_EQ(read_outgoing_files_param(&list).value(), two);
  // The first file is good and only the second lacks a path, so a reader that skipped bad elements
  // would return "/a" here instead of failing.
  const json::Value bad = value_of(R"([{"path":"/a"},{"name":"b"}])");
  auto refused = read_outgoing_files_param(&bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "missing field `path`");
  // A single file must still come in a list; an object is not taken as a list of one.
  const json::Value one = value_of(R"({"path":"/a"})");
  EXPECT_FALSE(read_outgoing_files_param(&one).ok());
}

}  // namespace
}  // namespace zelto::chat
