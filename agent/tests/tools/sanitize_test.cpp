#include "agent/src/tools/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/tests/tools/terminal_captures.hpp"

namespace zelto::tools {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

TEST(Sanitize, Table) {
  struct Case {
    const char* name;
    std::string in, out;
  } const cases[] = {
      {"progress redrawn after CR", "50%\r100%\n", "100%\n"},
      {"backspace", "ab\x08" "c", "ac"},
      {"backspace on an empty line", "a\n\x08" "b", "a\nb"},
      {"backspace removes a whole character", "x\xC3\xA9\x08", "x"},
      {"SGR around a word", "\x1b[1;31mred\x1b[0m", "red"},
      {"OSC title ended by BEL", "\x1b]0;title\x07text", "text"},
      {"OSC title ended by ST", "\x1b]0;title\xC2\x9Ctext", "text"},
      {"OSC title ended by ESC backslash", "\x1b]2;title\x1b\\text", "text"},
      {"CSI through U+009B", "\xC2\x9B" "31mred", "red"},
      {"CSI ended by a non-final character", "\x1b[12\nx", "\nx"},
      {"LF inside an OSC ends it and is kept", "\x1b]0;ti\ntle", "\ntle"},
      {"ESC other than backslash ends a string", "\x1b]0;t\x1bxy", "xy"},
      {"ESC at the very end", "done\x1b", "done"},
      {"two-character escape", "\x1b" "7saved\x1b" "8", "saved"},
      {"escape with intermediates", "\x1b(Bplain", "plain"},
      {"DCS string", "\x1bPq#0;1\x1b\\after", "after"},
      {"C1 string starts", "\xC2\x90" "dcs\x07" "a\xC2\x9D" "osc\x07" "b", "ab"},
      {"CRLF", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"trailing lone CR keeps the line", "kept\r", "kept"},
      {"tab kept, other controls dropped", "a\tb\x01\x7f" "c\xC2\x85", "a\tbc"},
      {"invalid UTF-8", "a\xE2\x82" "b\xFF", "a" + replacement + "b" + replacement},
      {"interlinear annotation marks dropped", "a\xEF\xBF\xB9" "b\xEF\xBF\xBA" "c\xEF\xBF\xBB", "abc"},
      {"non-ASCII kept", "\xC2\xA0\xE2\x82\xAC", "\xC2\xA0\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_terminal_output(c.in), c.out) << c.name;
}

// Captured with script(1) from a real terminal session.
TEST(Sanitize, RealColouredListing) {
  EXPECT_EQ(sanitize_terminal_output(std::string(fixtures::kColouredListing)), "link  plain.txt  run.sh  sub\n");
}

TEST(Sanitize, RealProgressOutput) {
  EXPECT_EQ(sanitize_terminal_output(std::string(fixtures::kCloneProgress)),
            "Cloning into '/tmp/clonefix'...\n"
            "remote: Enumerating objects: 76, done.\n"
            "remote: Counting objects: 100% (76/76), done.\n"
            "remote: Compressing objects: 100% (64/64), done.\n"
            "remote: Total 76 (delta 5), reused 0 (delta 0), pack-reused 0\n"
            "Receiving objects: 100% (76/76), 27.57 KiB | 9.19 MiB/s, done.\n"
            "Resolving deltas: 100% (5/5), done.\n");
}

}  // namespace
}  // namespace zelto::tools
