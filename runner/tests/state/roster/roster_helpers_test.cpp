/*
 * Exercises roster helpers that work on plain values, without an app: folding a bot's instructions
 * into its description, updating a device list, building a chat message and describing a Linux
 * machine. The folding and device helpers change their argument in place and return whether
 * something changed. The message helper takes its time from the clock it is given, so a manual
 * clock makes the stamp exact.
 */
#include "runner/src/state/roster/roster_helpers.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/manual_clock.hpp"
#include "base/src/text/regex.hpp"
#include "runner/src/state/identity/machine_description.hpp"

namespace zelto::roster {
namespace {

TEST(FoldLegacyInstructions, IntoTheDescription) {
  struct Case {
    const char* description;
    const char* instructions;
    const char* folded;
    bool moved;
  };
  // Instructions that already stand as the last paragraph are not added twice, but they still
  // count as moved. A paragraph needs a blank line before it: "Helps.\nBe brief." does not end in
  // such a paragraph, so "Be brief." is appended again after a blank line.
  const Case cases[] = {
      {"Helps.", "  ", "Helps.", false},
      {"Helps.", "", "Helps.", false},
      {"  ", " Be brief. ", "Be brief.", true},
      {" Be brief. ", "Be brief.", "Be brief.", true},
      {"Helps.\n\nBe brief.  ", "Be brief.", "Helps.\n\nBe brief.", true},
      {"Helps. ", "Be brief.", "Helps.\n\nBe brief.", true},
      {"Helps.\nBe brief.", "Be brief.", "Helps.\nBe brief.\n\nBe brief.", true},
  };
  for (const auto& c : cases) {
    roster::Bot bot;
    bot.description = c.description;
    bot.instructions = c.instructions;
    EXPECT_EQ(fold_legacy_instructions(bot), c.moved) << c.description << " + " << c.instructions;
    // Folded once, a bot has nothing left to fold.
    EXPECT_FALSE(fold_legacy_instructions(bot)) << c.description;
    // Compared after the second call, so this also proves that folding again leaves the
    // description alone.
    EXPECT_EQ(bot.description, c.folded) << c.description << " + " << c.instructions;
    // Instructions that are empty or all spaces count as nothing to move, and the test makes no
    // claim about what is left in the field for them.
    if (std::string_view(c.instructions).find_first_not_of(' ') != std::string_view::npos) {
      EXPECT_EQ(bot.instructions, "") << c.description;
    }
  }
}

TEST(UpsertDevice, ReplacesByIdAppendsOrLeavesAnEqualEntry) {
  std::vector<roster::Device> devices = {{"a", "A"}, {"b", "B"}};
  EXPECT_FALSE(upsert_device(devices, {"a", "A"}));
  // Same id and name, but a new stamp: entries are compared whole, so this replaces the first one
  // instead of counting as equal.
  roster::Device restamped{"a", "A"};
  restamped.updated_at = 5;
  EXPECT_TRUE(upsert_device(devices, restamped));
  EXPECT_EQ(devices[0].updated_at, 5);
  EXPECT_TRUE(upsert_device(devices, {"c", "C"}));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[2].id, "c");
}

TEST(NewMessage, ACompleteMessageWithAFreshId) {
  testing::ManualClock clock;
  const chat::Message message = new_message("c1", chat::Author{chat::SystemAuthor{}},
                                            chat::Body{chat::NoticeBody{"hello", std::nullopt}}, clock);
  // RFC 9562 version 4: 8-4-4-4-12 lower-case hex, version 4, variant 10.
  const auto layout =
      Regex::compile("^msg-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  ASSERT_TRUE(layout.ok());
  EXPECT_TRUE(layout->search(message.id)) << message.id;
  EXPECT_EQ(message.chat_id, "c1");
  EXPECT_TRUE(chat::is_complete(message.state));
  EXPECT_EQ(message.created_at, 1'700'000'000.0);
  EXPECT_FALSE(message.promoted_at.has_value());
  EXPECT_NE(new_message("c1", {}, {}, clock).id, message.id);
}

TEST(MachineDescription, LinuxFacts) {
  struct Case {
    const char* name;
    identity::MachineFacts facts;
    identity::MachineDescription expected;
  };
  // The name falls back from computer name to host name, and the model to the architecture; blank
  // text counts as absent, and with no architecture either, both end at x86_64. In the first case
  // PRETTY_NAME wins over the NAME line before it, and without an os-release text the system is
  // plain "linux".
  const Case cases[] = {
      {"everything",
       {" Studio ", "host", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "ThinkPad X1\n", "x86_64"},
       {"Studio", "linux", "Debian GNU/Linux 12 (bookworm)", "ThinkPad X1"}},
      {"blank computer name: host name",
       {"  ", "box", "PRETTY_NAME='Arch Linux'", std::nullopt, "aarch64"},
       {"box", "linux", "Arch Linux", "aarch64"}},
      {"escaped quotes, no host",
       {std::nullopt, std::nullopt, "PRETTY_NAME=\"A \\\"B\\\"\"", " ", std::nullopt},
       {"x86_64", "linux", "A \"B\"", "x86_64"}},
      {"no os-release", {std::nullopt, "h", std::nullopt, std::nullopt, "riscv64"}, {"h", "linux", "linux", "riscv64"}},
      {"bare value", {std::nullopt, "h", "ID=x\nPRETTY_NAME=Plain\n", std::nullopt, std::nullopt},
       {"h", "linux", "Plain", "x86_64"}},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::describe_machine(c.facts), c.expected) << c.name;
}

}  // namespace
}  // namespace zelto::roster
