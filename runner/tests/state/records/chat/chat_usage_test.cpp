// The rules that add a turn to a chat's usage and keep one compaction per
// bot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/chat/chat.hpp"
#include "runner/tests/support/chat_state_printers.hpp"

namespace zelto::chat {
namespace {

// The ceiling at which the token and turn counts stop. An unsigned sum would otherwise wrap round
// to a small number.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// The first turn has no total, so the context is the sum of its four counts, 100 + 20 + 30 + 10 =
// 160. The input is everything but the output, 100 + 30 + 10 = 140.
TEST(ChatUsageRules, FirstAndSecondTurn) {
  std::optional<ChatUsage> usage;
  const ChatUsage& first = record_turn_usage(usage, TurnUsage{100, 20, 30, 10, 0, 0.0}, 200000, "m", 2.0);
  // The returned reference is the usage inside the optional, which the call has just filled, and
  // not a copy.
  EXPECT_EQ(&first, &*usage);
  std::string text;
  write_chat_usage_json(text, *usage);
  EXPECT_EQ(text, R"({"context_tokens":160,"context_window":200000,"input_tokens":140,"output_tokens":20,"cache_read_tokens":30,"cost_usd":0.0,"turns":1,"model":"m","updated_at":2.0})");

  // Here a total of 500 is given and becomes the context as it stands. The counts add up: input
  // 140 + 1 + 3 + 4 = 148, output 22, cache reads 33. Window, model and time are replaced by the
  // latest turn's.
  record_turn_usage(usage, TurnUsage{1, 2, 3, 4, 500, 0.25}, 100000, "m2", 3.5);
  EXPECT_EQ(*usage, (ChatUsage{500, 100000, 148, 22, 33, 0.25, 2, "m2", 3.5}));
}

TEST(ChatUsageRules, TotalsSaturateAndCostsStayFinite) {
  struct Case {
    std::string_view name;
    ChatUsage before;
    TurnUsage turn;
    // In the first row, input of most - 1 plus 6 stops at most, cache reads reach only most - 3,
    // and a turn count already at most stays there. In the last row, 1e308 twice would exceed the
    // range of a double, so the old cost is kept.
    ChatUsage after;  // window 7, model "x", time 9.0
  } cases[] = {
      {"counts past u64 stop at the largest", ChatUsage{0, 0, most - 1, most, most - 5, 1.0, most, "m", 1.0},
       TurnUsage{1, 1, 2, 3, 0, 0.5}, ChatUsage{7, 7, most, most, most - 3, 1.5, most, "x", 9.0}},
      {"a context past u64 when the total is 0", ChatUsage{}, TurnUsage{most, 1, 0, 0, 0, 0.0},
       ChatUsage{most, 7, most, 1, 0, 0.0, 1, "x", 9.0}},
      {"a NaN cost adds nothing", ChatUsage{0, 0, 0, 0, 0, 2.0, 0, "", 0.0},
       TurnUsage{1, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()}, ChatUsage{1, 7, 1, 0, 0, 2.0, 1, "x", 9.0}},
      {"an infinite cost adds nothing", ChatUsage{0, 0, 0, 0, 0, 2.0, 0, "", 0.0},
       TurnUsage{1, 0, 0, 0, 0, -std::numeric_limits<double>::infinity()},
       ChatUsage{1, 7, 1, 0, 0, 2.0, 1, "x", 9.0}},
      {"a cost whose sum overflows adds nothing", ChatUsage{0, 0, 0, 0, 0, 1e308, 0, "", 0.0},
       TurnUsage{1, 0, 0, 0, 0, 1e308}, ChatUsage{1, 7, 1, 0, 0, 1e308, 1, "x", 9.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ChatUsage> usage = c.before;
    record_turn_usage(usage, c.turn, 7, "x", 9.0);
    EXPECT_EQ(*usage, c.after);
    // The stored row still reads back.
    std::string text;
    write_chat_usage_json(text, *usage);
    // JSON has no number for NaN or infinity, so a cost that became either could not be stored as
    // a number and read back.
    EXPECT_TRUE(read_chat_usage_json(text).ok()) << text;
  }
}

// Cost alone does not make a turn count, but a total without any single counts does.
TEST(ChatUsageRules, OnlyTurnsWithTokensCount) {
  EXPECT_FALSE(has_tokens(TurnUsage{}));
  EXPECT_FALSE(has_tokens(TurnUsage{0, 0, 0, 0, 0, 1.0}));
  EXPECT_TRUE(has_tokens(TurnUsage{0, 0, 0, 0, 1, 0.0}));
  EXPECT_TRUE(has_tokens(TurnUsage{0, 0, 0, 1, 0, 0.0}));
  EXPECT_TRUE(has_tokens(TurnUsage{0, 1, 0, 0, 0, 0.0}));
}

// Replacing removes each compaction of the bot, then appends the new one if there is one; the
// others keep their order.
TEST(ChatUsageRules, OneCompactionPerBotNewestLast) {
  auto compaction = [](std::string bot, std::string summary) {
    return Compaction{std::move(bot), std::move(summary), "msg-1", 10, 1.0};
  };
  Chat chat;
  // An older store may hold two of one bot; both go.
  chat.compactions = {compaction("a", "1"), compaction("b", "2"), compaction("a", "3"), compaction("c", "4")};

  replace_compaction(chat, "a", compaction("a", "5"));
  EXPECT_EQ(chat.compactions, (std::vector<Compaction>{compaction("b", "2"), compaction("c", "4"), compaction("a", "5")}));

  replace_compaction(chat, "b", std::nullopt);
  EXPECT_EQ(chat.compactions, (std::vector<Compaction>{compaction("c", "4"), compaction("a", "5")}));

  replace_compaction(chat, "zz", std::nullopt);
  EXPECT_EQ(chat.compactions.size(), 2u);

  // The compaction of c stood first and moves to the end, so the list stays ordered by when each
  // was last replaced.
  replace_compaction(chat, "c", compaction("c", "6"));
  EXPECT_EQ(chat.compactions, (std::vector<Compaction>{compaction("a", "5"), compaction("c", "6")}));
}

}  // namespace
}  // namespace zelto::chat
