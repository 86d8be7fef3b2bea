// The text of settings.json.
#include <gtest/gtest.h>

#include "runner/src/state/records/roster/settings.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// The file text expected when reading leaves the address unset: the key is still written, as null,
// and the text has no final newline.
constexpr std::string_view no_url = "{\n  \"relay_url\": null\n}";
constexpr std::string_view url_x = "{\n  \"relay_url\": \"x\"\n}";

// Rows with a third text must read, and the record written again must equal it; rows where it is
// empty must fail with the message given after it. An array is read by position, so ["x"] sets
// relay_url, [] leaves it unset and the second element of ["x","y"] is an error. A null counts as
// the field being present, so a later relay_url is still a duplicate.
TEST(SettingsRecord, Reading) {
  const TextCase cases[] = {
      {"empty object", "{}", no_url},
      {"null", R"({"relay_url":null})", no_url},
      {"empty array", "[]", no_url},
      {"array of null", "[null]", no_url},
      {"array of one", R"(["x"])", url_x},
      {"extra keys skipped", R"({"relay_url":"x","k":1})", url_x},
      {"Relay_URL is another key", R"({"Relay_URL":"x"})", no_url},
      {"the file as written", url_x, url_x},
      {"kept as given", R"({"relay_url":" https://r.example// "})", "{\n  \"relay_url\": \" https://r.example// \"\n}"},

      {"array of two", R"(["x","y"])", "", "trailing characters"},
      {"a number", R"({"relay_url":5})", "", "invalid type: integer `5`, expected a string"},
      {"a flag", R"({"relay_url":true})", "", "", "expected a string"},
      {"a text", R"("x")", "", "invalid type: string \"x\", expected struct Settings"},
      {"repeated", R"({"relay_url":"x","relay_url":"y"})", "", "duplicate field `relay_url`"},
      {"repeated after null", R"({"relay_url":null,"relay_url":"y"})", "", "", "`relay_url`"},
      {"malformed", "{", "", "", "EOF"},
  };
  testing::expect_text_reads<Settings>(&read_settings_json, &settings_file_json, cases);
}

// Writes records built directly, so the exact layout is checked without the reader.
TEST(SettingsRecord, FileText) {
  EXPECT_EQ(settings_file_json(Settings{"https://r.example"}), "{\n  \"relay_url\": \"https://r.example\"\n}");
  EXPECT_EQ(settings_file_json(Settings{}), "{\n  \"relay_url\": null\n}");
}

}  // namespace
}  // namespace zelto::roster
