// Images prepared for a model and the cache file that keeps each outcome.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cli/src/records/inline_image.hpp"
#include "cli/tests/support/chat_state_printers.hpp"
#include "cli/tests/support/read_outcome.hpp"

namespace zelto::chat {
namespace {

using testing::read_as_expected;

// Input for the writers and expected value for the readers. A note left out, a null note and a
// null third array element are all expected to read as this nullopt.
const Inline png{"iVBORw0KGgo=", "image/png", std::nullopt};

TEST(InlineRecord, GoldenBytes) {
  std::string text;
  write_inline_json(text, png);
  // An absent note is written as null, not left out, and data comes first whatever order a reader
  // would accept.
  EXPECT_EQ(text, R"({"data":"iVBORw0KGgo=","mime_type":"image/png","note":null})");
  // Emptied so that the next comparison covers the second record alone.
  text.clear();
  write_inline_json(text, Inline{"/9j/", "image/jpeg", "Scaled down to 1568 px."});
  EXPECT_EQ(text, R"({"data":"/9j/","mime_type":"image/jpeg","note":"Scaled down to 1568 px."})");

  // The cache form wraps the record in "Ok" and indents by two spaces a level, with no newline at
  // the end.
  EXPECT_EQ(inline_cache_json(png),
            "{\n  \"Ok\": {\n    \"data\": \"iVBORw0KGgo=\",\n    \"mime_type\": \"image/png\",\n    \"note\": null\n  }\n}");
  // Of a failure only the message is kept, as a bare string under "Err".
  EXPECT_EQ(inline_cache_json(InlineOutcome(Error("it could not be made small enough"))),
            "{\n  \"Err\": \"it could not be made small enough\"\n}");
}

// An object may leave the note out, but the array form goes by position and needs all three
// places: two elements fail even though the missing one is the optional note.
TEST(InlineRecord, Reader) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::optional<Inline> image;  // nullopt: fails with `fault`
    std::string_view fault;
  } cases[] = {
      {"no note", R"({"mime_type":"image/png","data":"iVBORw0KGgo="})", png, ""},
      {"note null, an unknown member", R"({"data":"iVBORw0KGgo=","x":[],"mime_type":"image/png","note":null})", png, ""},
      {"with a note", R"({"data":"d","mime_type":"m","note":"n"})", Inline{"d", "m", "n"}, ""},
      {"an array of three", R"(["iVBORw0KGgo=","image/png",null])", png, ""},
      {"an array of two", R"(["iVBORw0KGgo=","image/png"])", std::nullopt,
       "invalid length 2, expected struct Inline with 3 elements"},
      {"no mime_type", R"({"data":"d"})", std::nullopt, "missing field `mime_type`"},
      {"data twice", R"({"data":"d","data":"d","mime_type":"m"})", std::nullopt, "duplicate field `data`"},
      {"data null", R"({"data":null,"mime_type":"m"})", std::nullopt, "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(read_as_expected(read_inline_json(c.input), c.image, c.fault));
  }
}

// Two results are nested here. The outer one says whether the text is a readable cache file, the
// inner one is the outcome it keeps, so a stored failure is a successful read that holds an error.
TEST(InlineRecord, CacheFileReadsOnlyOneOutcome) {
  auto ok = read_inline_cache_json(inline_cache_json(png));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  ASSERT_TRUE(ok->ok());
  EXPECT_EQ(ok->value(), png);

  auto err = read_inline_cache_json(R"({"Err":"it is not an image"})");
  ASSERT_TRUE(err.ok()) << err.error().message();
  ASSERT_FALSE(err->ok());
  EXPECT_EQ(err->error().message(), "it is not an image");

  // Each text must fail the outer read. An extra member beside a good "Err" is refused here, while
  // read_inline_json skips the unknown "x" in the test above.
  struct Case {
    std::string_view name;
    std::string_view input;
  } unreadable[] = {
      {"no member", "{}"},
      {"both members", R"({"Ok":{"data":"d","mime_type":"m"},"Err":"e"})"},
      {"an extra member", R"({"Err":"e","note":null})"},
      {"Ok twice", R"({"Ok":{"data":"d","mime_type":"m"},"Ok":{"data":"d","mime_type":"m"}})"},
      {"an empty Inline", R"({"Ok":{}})"},
      {"Err not text", R"({"Err":null})"},
      {"another name", R"({"ok":{"data":"d","mime_type":"m"}})"},
      {"an array", R"([{"data":"d","mime_type":"m"}])"},
      {"the Inline alone", R"({"data":"d","mime_type":"m","note":null})"},
      {"not JSON", "{\"Ok\":"},
  };
  // Only the failure is checked, not its wording.
  for (const Case& c : unreadable) {
    EXPECT_FALSE(read_inline_cache_json(c.input).ok()) << c.name;
  }
}

}  // namespace
}  // namespace zelto::chat
