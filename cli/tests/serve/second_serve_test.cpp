// A second `zelto serve` on a data folder that a serve is using stops before
// it changes anything: the first one's open command cards stay open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "cli/tests/support/program_run.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::cli {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SecondServe, StopsBeforeItClosesTheFirstServesOpenCards) {
  testing::AppFixture first(app::AppRole::serve);
  first.give_machine_record();
  roster::Bot bot = testing::AppFixture::sample_bot("b1");
  bot.runner_id = first.device_id();
  first.add_bot(bot);
  first.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  // Made an hour ago, so a serve starting now would take it for a card that
  // a quit process left open.
  const double an_hour_ago = first.app().clock.wall_seconds() - 3600;
  testing::put_message(first.app().store, testing::tool_card("card", "c1", "b1", true, an_hour_ago));

  const std::filesystem::path home = first.home();
  const std::filesystem::path err = home.parent_path() / (home.filename().string() + ".stderr");
  // A serve that wrongly started would run until killed.
  const std::string command = "timeout 10 env -u ZELTO_HOME -u ZELTO_PORT -u ZELTO_LOG ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 "
                              "ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL= " + testing::test_program("zelto") +
                              " serve --home " + testing::shell_quoted(home.string()) +
                              " --port 1 --ready-stdout >/dev/null 2>" + testing::shell_quoted(err.string()) +
                              " </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_text(err), "Error: Another zelto serve is using " + home.string() + ".\n");
  std::filesystem::remove(err);

  std::optional<chat::Message> card = roster::read_transcript_message(first.app(), "c1", "card");
  ASSERT_TRUE(card.has_value());
  const auto* body = std::get_if<chat::ToolBody>(&card->body);
  ASSERT_TRUE(body != nullptr && body->run.has_value());
  EXPECT_EQ(body->run->state, "running");
}

}  // namespace
}  // namespace zelto::cli
