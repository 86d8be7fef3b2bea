#include "base/src/text/quote_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelto::text {
namespace {

TEST(QuoteText, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view quoted;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "A_b", R"("A_b")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"apostrophe, accent, other scripts, emoji", "it's é 日本 😀", R"("it's é 日本 😀")"},
      {"spaces kept", " a b ", R"(" a b ")"},
      {"short escapes", "a\nb\tc\rd\0e"sv, R"("a\nb\tc\rd\0e")"},
      {"escape and delete", "\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"next line (Cc)", "\u0085", R"("\u{85}")"},
      {"no-break space (Zs)", "a\u00a0b", R"("a\u{a0}b")"},
      {"ideographic space (Zs)", "\u3000", R"("\u{3000}")"},
      {"zero width space and bom (Cf)", "\u200b\ufeff", R"("\u{200b}\u{feff}")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"private use (Co)", "\ue000", R"("\u{e000}")"},
      {"unassigned (Cn)", "\u0378", R"("\u{378}")"},
      {"a byte outside UTF-8", "a\xff" "b", R"("a\x{ff}b")"},
      {"a cut sequence", "\xc3", R"("\x{c3}")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_text(c.input), c.quoted) << c.name;
  }
}

}  // namespace
}  // namespace zelto::text
