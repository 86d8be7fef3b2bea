// The bots' plugin tools: search over the marketplace index, install after
// the user's answer on a card, and the sign-in card of connect_plugin.
#include "runner/src/bots/runner_tools/plugin_tools.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::runner_tools {
namespace {

// Answers every permission card with `answer` and records the requests;
// the sign-in card fails with `card_error` when it is set.
class FakeCards final : public PluginToolCards {
 public:
  // Answers at once, so no test waits for a user. The request is stored first, which lets a test
  // check what the card would have said and how often one was shown.
  Task<PermissionAnswer> describe_tool_permission(std::shared_ptr<app::App>, ToolPermissionRequest request,
                                                  CancellationToken) override {
    asked.push_back(std::move(request));
    co_return answer;
  }
  Task<Result<chat::Message>> post_connect_card(std::shared_ptr<app::App>, std::string chat_id, std::string,
                                                std::string plugin_id) override {
    // Recorded before the error is returned, so the list counts attempts, including those that
    // fail.
    cards.push_back(chat_id + " " + plugin_id);
    if (card_error) co_return fail(*card_error);
    chat::Message message;
    // The name differs from that of the plugins used in the tests, so a reply containing "Card
    // Name" must have taken it from the posted message.
    message.body = chat::PermissionBody{.plugin_id = plugin_id, .plugin_name = "Card Name", .tool = "connect"};
    co_return message;
  }

  PermissionAnswer answer = PermissionAnswer::allowed;
  std::optional<std::string> card_error;
  std::vector<ToolPermissionRequest> asked;
  std::vector<std::string> cards;
};

// Joins an app with plugin support, a loop that runs the coroutines to their end, and the fake
// cards. Tests change `cards` and `turn` between calls, and the helpers pass the current values
// on.
struct PluginToolsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  zelto::testing::TestLoop loop;
  FakeCards cards;
  PluginToolTurn turn;

  PluginToolsTest() {
    // The device is registered under this name because the replies say where a plugin was
    // installed, as in "installed on zulu".
    p.f.add_device(zelto::testing::AppFixture::sample_device(p.f.device_id(), "zulu"));
    // Sets up an ordinary turn: Ada in her direct chat, with this device as her Runner and someone
    // there to answer. The tests depart from it one field at a time.
    turn = {p.f.shared_app(), "dm-ada", "bot-ada", p.f.device_id(), false};
  }

  // Dereferences the parse result without a check, so the text must be valid JSON.
  static json::Value args(std::string_view text) { return *json::parse(text); }
  // Reads the first content part only and gives an empty string if that is not text. The content
  // must not be empty.
  static std::string text_of(const agent::ToolResult& result) {
    const auto* text = std::get_if<agent::TextPart>(&result.content.front());
    return text ? text->text.str() : std::string();
  }
  // "{text} | {details}", or "error: {message}".
  std::string shown(const agent::ToolOutput& out) {
    // Details that were not set appear as "null", which the dismissed install below relies on.
    if (!out.ok()) return "error: " + out.error().message();
    return text_of(*out) + " | " + json::write_compact(out->details.get());
  }
  std::string install(std::string_view arguments) {
    return shown(loop.run(run_install_plugin_tool(args(arguments), turn, cards, CancellationToken())));
  }
  std::string connect(std::string_view arguments) {
    return shown(loop.run(run_connect_plugin_tool(args(arguments), turn, cards)));
  }
};

TEST_F(PluginToolsTest, SearchListsTheIndexWithWhatIsInstalledHere) {
  // Installed straight from a manifest, without the tool or a card, so that the search has
  // something to mark as installed here.
  ASSERT_TRUE(installed::install_plugin_from_manifest(p.app(), zelto::testing::http_manifest("deepwiki"), "inline").ok());
  const agent::ToolOutput found = loop.run(run_search_plugins_tool(args(R"({"query":"deepwiki"})"), p.f.shared_app()));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(text_of(*found), std::string(R"({
  "plugins": [
    {
      "description": "Ask questions about public GitHub repositories and read their generated wikis.",
      "id": "deepwiki",
      "installed_here": true,
      "name": "DeepWiki",
      "signs_in": false,
      "status": "ready"
    }
  ]
})") + std::string(search_hint_text));
  EXPECT_EQ(json::write_compact(found->details.get()), R"({"summary":"Found 1 plugins"})");

  const agent::ToolOutput none = loop.run(run_search_plugins_tool(args(R"({"query":"no such thing"})"), p.f.shared_app()));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(text_of(*none), "{\n  \"plugins\": []\n}" + std::string(search_hint_text));
  EXPECT_EQ(json::write_compact(none->details.get()), R"({"summary":"Found 0 plugins"})");

  // A query that is not a string does not filter, so the count is that of the whole index and
  // changes when plugins are added to it or taken out.
  const agent::ToolOutput all = loop.run(run_search_plugins_tool(args(R"({"query":5})"), p.f.shared_app()));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(json::write_compact(all->details.get()), R"({"summary":"Found 45 plugins"})");
}

TEST_F(PluginToolsTest, SearchIsARunnerToolOfEveryTurnWithAnApp) {
  // Only the app is set in the context, which must be enough for the search tool to be made and to
  // run. Here the call goes through the tool's own execute and not the function behind it.
  auto context = std::make_shared<RunnerToolContext>();
  context->app = p.f.shared_app();
  const auto tool = make_runner_tool(RunnerToolKind::search_plugins, context);
  ASSERT_TRUE(tool);
  const agent::ToolOutput out =
      loop.run(tool->execute("c1", args(R"({"query":"github"})"), CancellationToken(), agent::no_tool_updates()));
  ASSERT_TRUE(out.ok());
  EXPECT_NE(text_of(*out).find(R"("signs_in": true)"), std::string::npos);
}

TEST_F(PluginToolsTest, InstallRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::string arguments;
    bool nobody;
    std::string runner_id;
    std::string reply;
  };
  const std::string here = p.f.device_id();
  // Several rows break more than one rule, and the reply shows which check comes first: the plugin
  // argument, then whether someone can answer, then the Runner, then the index. The third row
  // fails both on the missing user and on the Runner, yet reports the user. The last name is
  // trimmed and then quoted with JSON escapes, which keeps its quotes and tab readable.
  const Case cases[] = {
      {"no plugin, nobody there", R"({})", true, here, "error: plugin is required"},
      {"blank plugin", R"({"plugin":"  "})", false, here, "error: plugin is required"},
      {"nobody to answer", R"({"plugin":"deepwiki"})", true, "elsewhere",
       "error: Nobody is here to allow an install. Ask in a chat with the user."},
      {"another Runner", R"({"plugin":"deepwiki"})", false, "elsewhere",
       "error: Plugins are installed on your Runner, which is not this Device."},
      {"not in the index", R"({"plugin":" \"odd\"\tname "})", false, here,
       R"(error: No plugin "\"odd\"\tname" in the marketplace. Use search_plugins to see what exists.)"},
  };
  for (const Case& c : cases) {
    turn.nobody_to_answer = c.nobody;
    turn.runner_id = c.runner_id;
    EXPECT_EQ(install(c.arguments), c.reply) << c.name;
  }
  // A refused call must not bother the user with a question.
  EXPECT_TRUE(cards.asked.empty());
}

TEST_F(PluginToolsTest, InstallAsksThenFollowsTheAnswer) {
  struct Case {
    PermissionAnswer answer;
    std::string reply;
  };
  // The order of the rows matters. The first three answers leave the plugin out, so "always" is
  // the one that installs it, and the last row then finds it in place. A dismissed card is an
  // ordinary result and not an error, as the bot should go on with the user's new message.
  const Case cases[] = {
      {PermissionAnswer::denied, "error: The user did not want DeepWiki installed. Do not ask again this turn."},
      {PermissionAnswer::expired, "error: Nobody answered in time. Say what you needed and stop."},
      {PermissionAnswer::dismissed,
       "The user sent a new message instead of answering, so DeepWiki was not installed. Follow that message. | null"},
      {PermissionAnswer::always,
       "DeepWiki is installed on zulu. It is ready; call its tools from a codemode script when you need them. | "
       R"({"plugin_id":"deepwiki","summary":"Installed DeepWiki"})"},
      {PermissionAnswer::allowed,
       "DeepWiki is already installed on zulu. It is ready; call its tools from a codemode script when you need "
       R"(them. | {"plugin_id":"deepwiki","summary":"DeepWiki was already installed"})"},
  };
  for (const Case& c : cases) {
    cards.answer = c.answer;
    // Capitals in the argument still find the plugin; the request checked below carries the id
    // "deepwiki".
    EXPECT_EQ(install(R"({"plugin":"DEEPWIKI"})"), c.reply);
  }
  ASSERT_EQ(cards.asked.size(), 4u) << "no card for a plugin installed already";
  EXPECT_EQ(cards.asked[0].tool, "install");
  EXPECT_EQ(cards.asked[0].summary, "Install DeepWiki on zulu");
  EXPECT_EQ(json::write_compact(cards.asked[0].arguments), R"({"plugin":"deepwiki"})");
  // The source records how the plugin came in; those installed by hand in the other tests pass
  // "inline".
  EXPECT_EQ(installed::find_installed_plugin(p.state().installed, "deepwiki")->source, "marketplace");
}

TEST_F(PluginToolsTest, InstallNotesFollowTheNewStatus) {
  struct Case {
    std::string plugin;
    std::optional<std::string> card_error;
    std::string reply_end;
  };
  // Both plugins need a sign-in after the install. If the card can be posted, the bot is told to
  // point to it; if not, the install stands and the reply gives the reason along with another way
  // to sign in.
  const Case cases[] = {
      {"GitHub", std::nullopt,
       "A sign-in card for GitHub is in the chat: ask the user to tap Sign in on it. After that, call its tools from "
       "a codemode script."},
      {"linear", "Linear has nothing to sign in to.",
       "It needs a sign-in (Linear has nothing to sign in to.); the user can do it from this chat's inspector."},
  };
  for (const Case& c : cases) {
    cards.card_error = c.card_error;
    const std::string reply = install(R"({"plugin":")" + c.plugin + "\"}");
    EXPECT_NE(reply.find(c.reply_end), std::string::npos) << reply;
  }
  // One try for each of the two installs, with the failed one counted as well.
  EXPECT_EQ(cards.cards.size(), 2u);
  // Installed already and needing a sign-in: the bot is told to ask for it.
  EXPECT_NE(install(R"({"plugin":"github"})").find("It still needs a sign-in: call connect_plugin"), std::string::npos);
}

TEST_F(PluginToolsTest, ConnectFindsTheInstalledPluginAndPostsItsCard) {
  plugins::Manifest manifest = zelto::testing::http_manifest("ünï");
  // The id is set apart from the name so that the lookup by name and the lookup by id are tested
  // separately.
  manifest.id = "svc";
  manifest.name = "Ünïcode Service";
  ASSERT_TRUE(installed::install_plugin_from_manifest(p.app(), manifest, "inline").ok());
  struct Case {
    std::string arguments;
    std::string reply;
  };
  // The plugin is found by name or id after trimming and without regard to case, for letters
  // beyond ASCII too. The refusal shows the lower-cased form, so "DeepWiki" comes back as
  // "deepwiki". It must be installed here; being in the marketplace is not enough.
  const Case cases[] = {
      {R"({"plugin":3})", "error: plugin is required"},
      {R"({"plugin":"  ÜNÏCODE SERVICE "})",
       "A sign-in card for Card Name is in the chat. Ask the user to tap Sign in on it, then to tell you when it is "
       R"(done. | {"plugin_id":"svc","summary":"Asked to sign in to Card Name"})"},
      {R"({"plugin":"SVC"})", ""},
      {R"({"plugin":"DeepWiki"})",
       R"(error: No plugin "deepwiki" is installed here. Use search_plugins and install_plugin first.)"},
  };
  for (const Case& c : cases) {
    const std::string reply = connect(c.arguments);
    // An empty expected reply means that only the start is compared, as the full text was already
    // checked by the row before.
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.starts_with("A sign-in card")) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }
  // Both spellings lead to the same id, and the two refused calls posted nothing.
  EXPECT_EQ(cards.cards, (std::vector<std::string>{"dm-ada svc", "dm-ada svc"}));
  cards.card_error = "Ünïcode Service is already signed in.";
  EXPECT_EQ(connect(R"({"plugin":"svc"})"), "error: Ünïcode Service is already signed in.");
  // The card error is still set, but the reply speaks of the Runner, so that check comes before
  // the card is tried.
  turn.runner_id = "elsewhere";
  EXPECT_EQ(connect(R"({"plugin":"svc"})"), "error: Plugins sign in on your Runner, which is not this Device.");
}

}  // namespace
}  // namespace zelto::runner_tools
