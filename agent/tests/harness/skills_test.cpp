/*
 * Checks the text that tells a model which skills exist, character by character, along with the
 * XML escaping it relies on. Skills are built by hand in memory and no file is read, so the paths
 * need not exist. Hidden skills and paths that are not UTF-8 are the special cases.
 */
#include "agent/src/harness/skills.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

TEST(Skills, EscapeXmlReplacesTheFiveCharacters) {
  EXPECT_EQ(escape_xml("<b> & 'x'"), "&lt;b&gt; &amp; &apos;x&apos;");
  // Text that already looks escaped is escaped again, so "&amp;" becomes "&amp;amp;" and reads
  // back as it was written.
  EXPECT_EQ(escape_xml("\"&amp;\""), "&quot;&amp;amp;&quot;");
  EXPECT_EQ(escape_xml("plain é"), "plain é");
  EXPECT_EQ(escape_xml(""), "");
}

TEST(Skills, ListSkillsPromptGivesTheExactBlock) {
  // The hidden skill stands in the middle to show that it leaves no gap, and the others keep their
  // order. Descriptions are escaped, and the body is not part of the list.
  const std::vector<Skill> skills{
      {"pdf", "<b> & 'x'", "body", "/skills/pdf/SKILL.md", false},
      {"hidden", "never shown", "", "/skills/hidden/SKILL.md", true},
      {"notes", "Take \"notes\"", "", "/skills/notes.md", false},
  };
  EXPECT_EQ(list_skills_prompt(skills),
            "The following skills provide specialized instructions for specific tasks.\n"
            "Read the full skill file when the task matches its description.\n"
            "When a skill file references a relative path, resolve it against the skill directory (parent of "
            "SKILL.md / dirname of the path) and use that absolute path in tool commands.\n"
            "\n"
            "<available_skills>\n"
            "  <skill>\n"
            "    <name>pdf</name>\n"
            "    <description>&lt;b&gt; &amp; &apos;x&apos;</description>\n"
            "    <location>/skills/pdf/SKILL.md</location>\n"
            "  </skill>\n"
            "  <skill>\n"
            "    <name>notes</name>\n"
            "    <description>Take &quot;notes&quot;</description>\n"
            "    <location>/skills/notes.md</location>\n"
            "  </skill>\n"
            "</available_skills>");
}

// With no skill to show, the introduction is left out as well, whether the list is empty or holds
// just hidden skills.
TEST(Skills, NoListedSkillGivesTheEmptyText) {
  EXPECT_EQ(list_skills_prompt({}), "");
  const std::vector<Skill> hidden{{"a", "d", "", "/a.md", true}};
  EXPECT_EQ(list_skills_prompt(hidden), "");
}

TEST(Skills, ALocationThatIsNotUtf8IsShownWithReplacementCharacters) {
  const std::vector<Skill> skills{{"a", "d", "", std::filesystem::path("/s/\xff<x>.md"), false}};
  // The bytes EF BF BD are the replacement character U+FFFD in UTF-8. The one bad byte becomes one
  // such character, and the angle brackets after it are still escaped.
  EXPECT_NE(list_skills_prompt(skills).find("    <location>/s/\xEF\xBF\xBD&lt;x&gt;.md</location>\n"), std::string::npos);
}

}  // namespace
}  // namespace zelto::agent
