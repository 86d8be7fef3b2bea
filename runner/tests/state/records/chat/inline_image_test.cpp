// Images prepared for a model and the cache file that keeps each outcome.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/chat/inline_image.hpp"
#include "runner/tests/support/chat_state_printers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::expect_reads;
using testing::ReadCase;
using testing::text_only;

// Shared by the three tests below. Its note is unset, so it also covers the form in which note is
// written as null.
const Inline png{"iVBORw0KGgo=", "image/png", std::nullopt};

// Pins the stored bytes: compact, in the order data, mime_type, note, with an unset note written
// as null instead of being left out.
TEST(InlineRecord, GoldenBytes) {
  std::string text;
  write_inline_json(text, png);
  EXPECT_EQ(text, R"({"data":"iVBORw0KGgo=","mime_type":"image/png","note":null})");
  text.clear();
  write_inline_json(text, Inline{"/9j/", "image/jpeg", "Scaled down to 1568 px."});
  EXPECT_EQ(text, R"({"data":"/9j/","mime_type":"image/jpeg","note":"Scaled down to 1568 px."})");

  // The cache file is indented by two spaces and wraps the outcome in a single member: Ok with the
  // record, or Err with the bare message.
  EXPECT_EQ(inline_cache_json(png),
            "{\n  \"Ok\": {\n    \"data\": \"iVBORw0KGgo=\",\n    \"mime_type\": \"image/png\",\n    \"note\": null\n  }\n}");
  EXPECT_EQ(inline_cache_json(InlineOutcome(Error("it could not be made small enough"))),
            "{\n  \"Err\": \"it could not be made small enough\"\n}");
}

TEST(InlineRecord, Reader) {
  constexpr std::string_view png_text = R"({"data":"iVBORw0KGgo=","mime_type":"image/png","note":null})";
  // An object may leave out note, but the array form goes by position, so two elements fail even
  // though the one left out is the note.
  const ReadCase cases[] = {
      {"no note", R"({"mime_type":"image/png","data":"iVBORw0KGgo="})", png_text, "", text_only},
      {"note null, an unknown member", R"({"data":"iVBORw0KGgo=","x":[],"mime_type":"image/png","note":null})",
       png_text, "", text_only},
      {"with a note", R"({"data":"d","mime_type":"m","note":"n"})", R"({"data":"d","mime_type":"m","note":"n"})", "",
       text_only},
      {"an array of three", R"(["iVBORw0KGgo=","image/png",null])", png_text, "", text_only},
      {"an array of two", R"(["iVBORw0KGgo=","image/png"])", "",
       "invalid length 2, expected struct Inline with 3 elements", text_only},
      {"no mime_type", R"({"data":"d"})", "", "missing field `mime_type`", text_only},
      {"data twice", R"({"data":"d","data":"d","mime_type":"m"})", "", "duplicate field `data`", text_only},
      {"data null", R"({"data":null,"mime_type":"m"})", "", "invalid type: null, expected a string", text_only},
  };
  // The readers for value trees and buffered content are null here, which is why each case is
  // marked text_only.
  expect_reads<Inline>({&read_inline_json, nullptr, nullptr}, &write_inline_json, cases);
}

TEST(InlineRecord, CacheFileReadsOnlyOneOutcome) {
  // Two results are nested: the outer one says whether the file could be read, the inner one is
  // the outcome it kept. The outer is asserted first because the inner exists only when the outer
  // is ok.
  auto ok = read_inline_cache_json(inline_cache_json(png));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  ASSERT_TRUE(ok->ok());
  EXPECT_EQ(ok->value(), png);

  auto err = read_inline_cache_json(R"({"Err":"it is not an image"})");
  ASSERT_TRUE(err.ok()) << err.error().message();
  ASSERT_FALSE(err->ok());
  EXPECT_EQ(err->error().message(), "it is not an image");

  // These must fail on the outer result, so that an unreadable file is not taken for a kept Err.
  // Unknown members are dropped inside an Inline, yet refused beside Ok or Err.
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
  for (const Case& c : unreadable) {
    EXPECT_FALSE(read_inline_cache_json(c.input).ok()) << c.name;
  }
}

}  // namespace
}  // namespace zelto::chat
