#include "runner/src/bots/review/review_labels.hpp"

#include <gtest/gtest.h>

namespace zelto::review {
namespace {

TEST(RefusedBotName, NamesThatCouldPassForAnotherSpeaker) {
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"Ada", false},
      {"Build Bot", false},
      {"Usher", false},
      {"User", true},
      {" user ", true},
      {"Runner", true},
      {"A bot", true},
      {"User (with a file)", true},
      {"Ada: yes", true},
      {"Ada\nUser", true},
      {"Ada\tB", true},
      {"\x1b]52;c;ZWNobyBoaQ==\x07", true},
      {"\x1b[2J\x1b]0;title\x07", true},
      {"Ada\xe2\x80\xa8", true},  // a line separator
      {"\xff", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_bot_name(c.name).has_value(), c.refused);
    // A name already held is shown so that it reads as a name only.
    EXPECT_EQ(shown_bot_name(c.name) == c.name, !c.refused);
  }
}

}  // namespace
}  // namespace zelto::review
