// The commands that hand a change to the running serve, or run it here:
// what they send, what they refuse before sending, and what they print.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/socket_owner.hpp"
#include "cli/src/commands/chats_commands.hpp"
#include "cli/src/commands/provider_commands.hpp"
#include "cli/src/commands/reload_command.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "cli/tests/support/fake_serve.hpp"
#include "cli/tests/support/recording_sync.hpp"

namespace zelto::commands {
namespace {

using testing::AppFixture;
using testing::FakeServe;
using testing::ServeScript;
using testing::Trail;
using testing::RecordingSync;

// A command run against a serve on `port` (a fake one, or a closed port for
// "no serve"), with a fake dispatcher for the local runs.
struct CommandRun {
  // Every recorder in this struct writes to this one trail, so its entries give the order in which
  // the local method, the key reader and the sync ran. It is declared before `sync` because
  // members are built in declaration order and `sync` is built from it.
  Trail trail;
  RecordingSync sync{trail};
  local_api::MethodRegistry methods;
  // Created unopened so that the constructor can set the port before the app opens.
  AppFixture fixture{AppFixture::Unopened{}};
  std::string out;
  std::string key = "piped-key";

  // The port goes in first and the fixture opens second. Passing `closed_port()` here is how a
  // test says that no serve is running.
  explicit CommandRun(std::uint16_t port) {
    fixture.set_port(port);
    fixture.open();
  }
  // The local method answers `reply` (an error when it starts with "!").
  void answer_here(std::string method, std::string reply) {
    // The handler keeps `this`, so the CommandRun must stay where it is for as long as `methods`
    // can be called. The call is recorded before the answer is chosen, which means a failing
    // method leaves an entry too.
    methods.add(method, [this, reply](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      trail.add(call.method + " " + json::write_compact(call.params));
      // The mark is cut off and the rest becomes the error text: "!Unknown chat" fails with
      // "Unknown chat".
      if (reply.starts_with('!')) co_return fail(reply.substr(1));
      // The parse result is used unchecked, so a reply without "!" has to be valid JSON.
      co_return *json::parse(reply);
    });
  }
  // Builds a fresh CommandIo on each call. Its callbacks and pointers lead back into this struct,
  // while the CommandIo itself belongs to the caller, so a test can replace one part, such as
  // `read_api_key` or `route.methods`, before it runs the command.
  CommandIo io() {
    CommandIo io;
    io.out = [this](std::string_view text) { out += text; };
    io.read_api_key = [this]() -> Result<std::string> {
      trail.add("read key");
      return key;
    };
    io.route.methods = &methods;
    // The owner lookup is replaced by one that names the user running the test.
    io.route.client.owner_of = testing::owned_by(::geteuid());
    // Keeps the wait for the websocket upgrade at half a second, so a server that does not answer
    // cannot hold the test up for long.
    io.route.client.upgrade_limit = std::chrono::milliseconds(500);
    io.sync = &sync;
    return io;
  }
  // Each command gets its own runtime and has finished by the time this returns, so tests can read
  // `out` and `trail` straight afterwards.
  Status run(Task<Status> task) {
    Runtime runtime;
    return runtime.block_on(std::move(task));
  }
  Status provider(cli::ProviderCommand command) {
    // Held in a named local so that it outlives the task, which `run` drives to its end before
    // this function returns. The other two wrappers do the same.
    CommandIo commands_io = io();
    return run(run_provider_command(fixture.shared_app(), std::move(command), commands_io));
  }
  Status chats(cli::ChatsCommand command) {
    CommandIo commands_io = io();
    return run(run_chats_command(fixture.shared_app(), std::move(command), commands_io));
  }
  Status reload(ReloadTarget target) {
    CommandIo commands_io = io();
    return run(run_reload_command(fixture.shared_app(), std::move(target), commands_io));
  }
};

// Scripts a websocket serve with a single text frame, the whole JSON reply. The replies in these
// tests all carry id 1.
ServeScript answering(std::string reply) {
  return ServeScript{ServeScript::Mode::websocket, {testing::text(std::move(reply))}};
}

// "{method} {params}" of the request the serve received.
std::string request_seen(const FakeServe& serve) {
  // A missing or unparsable frame comes back as a placeholder text, not as a crash, so a failed
  // comparison shows what went wrong. Params are compared as compact text, so key order counts;
  // the expected strings list the keys alphabetically.
  const auto frame = serve.received();
  if (!frame) return "(nothing)";
  auto request = json::parse(*frame);
  if (!request.ok()) return "(unreadable)";
  const json::Value* method = request->find("method");
  const json::Value* params = request->find("params");
  return (method && method->is_string() ? method->as_string() : std::string("?")) + " " +
         (params ? json::write_compact(*params) : std::string("(none)"));
}

const char* const providers_reply = R"({"id":1,"result":{"providers":[{"kind":"deepseek","detail":"Connected"}]}})";

// Drives each form of the command through a fake serve and checks three things: the request on the
// wire, what ran in this process, and the printed list. An absent base URL is sent as null, and an
// absent key for a custom provider as an empty string.
TEST(ProviderCommands, EachCommandSendsItsMethodAndParams) {
  struct Case {
    const char* name;
    cli::ProviderCommand command;
    const char* request;
    std::vector<std::string> trail;  // what ran here
  };
  cli::ProviderAdd add_two{"Local", "http://127.0.0.1:9/v1", "chat-completions", {"a", "b"}, false};
  // The last field asks for the key from standard input. With it set, the request carries
  // "piped-key" from the fake reader; `add_two` leaves it off and must not touch the reader.
  cli::ProviderAdd add_keyed{"Local", "http://h", "responses", {}, true};
  const Case cases[] = {
      {"deepseek with a key", cli::ProviderSet{"deepseek", "KEY", std::nullopt},
       R"(providers.connect_deepseek {"api_key":"KEY","base_url":null})", {}},
      {"opencode-go with a base URL", cli::ProviderSet{"opencode-go", "KEY", "http://u"},
       R"(providers.connect_opencode_go {"api_key":"KEY","base_url":"http://u"})", {}},
      {"anthropic reads the key", cli::ProviderSet{"anthropic", std::nullopt, std::nullopt},
       R"(providers.connect_anthropic {"api_key":"piped-key","base_url":null})", {"read key"}},
      {"opencode", cli::ProviderSet{"opencode", "K", std::nullopt},
       R"(providers.connect_opencode {"api_key":"K","base_url":null})", {}},
      {"chatgpt", cli::ProviderSet{"chatgpt", std::nullopt, std::nullopt}, "providers.connect_chatgpt {}", {}},
      {"grok", cli::ProviderSet{"grok", std::nullopt, std::nullopt}, "providers.connect_grok {}", {}},
      {"add without a key reads nothing", add_two,
       R"(providers.connect_custom {"api":"chat-completions","api_key":"","base_url":"http://127.0.0.1:9/v1","models":["a","b"],"name":"Local"})",
       {}},
      {"add with --api-key-stdin", add_keyed,
       R"(providers.connect_custom {"api":"responses","api_key":"piped-key","base_url":"http://h","models":[],"name":"Local"})",
       {"read key"}},
      {"remove", cli::ProviderRemove{"custom:x"}, R"(providers.disconnect {"kind":"custom:x"})", {}},
  };
  for (const Case& c : cases) {
    // A new serve and a new run for each case, so that the request, the trail and the output
    // belong to that case alone.
    FakeServe serve(answering(providers_reply));
    CommandRun run(serve.port());
    const Status status = run.provider(c.command);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    EXPECT_EQ(request_seen(serve), c.request) << c.name;
    // Exact equality also shows that a served command does not sync: a "sync" entry would make the
    // lists differ.
    EXPECT_EQ(run.trail.entries(), c.trail) << c.name;
    // The two browser sign-ins print a notice ahead of the provider list. In the list the kind is
    // padded to eleven columns: "deepseek" is followed by three spaces, "grok" by seven.
    const bool browser = std::string_view(c.name) == "chatgpt" || std::string_view(c.name) == "grok";
    EXPECT_EQ(run.out, std::string(browser ? "Finish the sign-in in the browser…\n" : "") + "deepseek   Connected\n")
        << c.name;
  }
}

// Provider words match with their case, so "Deepseek" is unknown although "deepseek" is valid. A
// browser sign-in refuses a base URL as well as a key, and both get the same message.
TEST(ProviderCommands, RefusedBeforeAnythingIsSent) {
  struct Case {
    cli::ProviderSet command;
    const char* error;
  };
  const Case cases[] = {
      {{"Deepseek", "K", std::nullopt},
       "Unknown provider Deepseek. Use one of: deepseek, anthropic, opencode, opencode-go, chatgpt, grok"},
      {{"OpenAI", std::nullopt, std::nullopt},
       "Unknown provider OpenAI. Use one of: deepseek, anthropic, opencode, opencode-go, chatgpt, grok"},
      {{"chatgpt", "K", std::nullopt}, "chatgpt connects with a browser sign-in and takes no API key"},
      {{"grok", std::nullopt, "http://u"}, "grok connects with a browser sign-in and takes no API key"},
  };
  for (const Case& c : cases) {
    FakeServe serve(answering(providers_reply));
    CommandRun run(serve.port());
    const Status status = run.provider(c.command);
    ASSERT_FALSE(status.ok()) << c.error;
    EXPECT_EQ(status.error().message(), c.error);
    // No connection at all, which is stricter than no request: the refusal comes before the
    // command looks for a serve.
    EXPECT_EQ(serve.connections(), 0) << c.error;
    EXPECT_EQ(run.out, "") << c.error;
    EXPECT_TRUE(run.trail.entries().empty()) << c.error;
  }
}

// `ProviderSet{"deepseek"}` carries no key, so the command has to call the reader. The reader's
// error becomes the command's own error, and the serve is not contacted.
TEST(ProviderCommands, AKeyReadErrorEndsTheCommand) {
  FakeServe serve(answering(providers_reply));
  CommandRun run(serve.port());
  CommandIo io = run.io();
  io.read_api_key = []() -> Result<std::string> { return fail("standard input is not valid UTF-8"); };
  const Status status = run.run(run_provider_command(run.fixture.shared_app(), cli::ProviderSet{"deepseek"}, io));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "standard input is not valid UTF-8");
  EXPECT_EQ(serve.connections(), 0);
}

TEST(ProviderCommands, AServeErrorEndsTheCommandAndNothingRunsHere) {
  FakeServe serve(answering(R"({"id":1,"error":{"message":"That key was refused"}})"));
  CommandRun run(serve.port());
  // This local method would succeed if called. It is registered so that a wrong fallback after the
  // serve's refusal would show up in the trail.
  run.answer_here("providers.connect_deepseek", R"({"providers":[]})");
  const Status status = run.provider(cli::ProviderSet{"deepseek", "K", std::nullopt});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "That key was refused");
  EXPECT_TRUE(run.trail.entries().empty());
  EXPECT_EQ(run.out, "");
}

// With no serve listening, the method runs in this process and a sync follows it. The second half
// shows that the sync also follows a method that failed, and that the command still returns the
// method's error, not the sync's outcome.
TEST(ProviderCommands, RunHereThenSyncThenTakeTheAnswer) {
  CommandRun run(testing::closed_port());
  run.answer_here("providers.disconnect", R"({"providers":[{"kind":"grok","detail":"Not connected"}]})");
  ASSERT_TRUE(run.provider(cli::ProviderRemove{"grok"}).ok());
  EXPECT_EQ(run.trail.entries(), (std::vector<std::string>{R"(providers.disconnect {"kind":"grok"})", "sync"}));
  EXPECT_EQ(run.out, "grok       Not connected\n");

  CommandRun failing(testing::closed_port());
  failing.answer_here("providers.connect_deepseek", "!The key was refused");
  const Status status = failing.provider(cli::ProviderSet{"deepseek", "K", std::nullopt});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "The key was refused");
  EXPECT_EQ(failing.trail.entries(),
            (std::vector<std::string>{R"(providers.connect_deepseek {"api_key":"K","base_url":null})", "sync"}));
}

// A successful result without a "providers" list is no error; the command just has nothing to
// print.
TEST(ProviderCommands, AReplyWithoutProvidersPrintsNothing) {
  FakeServe serve(answering(R"({"id":1,"result":{"ok":true}})"));
  CommandRun run(serve.port());
  ASSERT_TRUE(run.provider(cli::ProviderRemove{"deepseek"}).ok());
  EXPECT_EQ(run.out, "");
}

TEST(ProviderCommands, ThisBuildsDispatcherDisconnectsInProcess) {
  CommandRun run(testing::closed_port());
  CommandIo io = run.io();
  // The built-in dispatcher has no record of "custom:x" in this fixture, so it refuses the
  // removal. The trail holds only "sync" because the recording method is not in use here.
  io.route.methods = nullptr;  // this build's dispatcher
  const Status status =
      run.run(run_provider_command(run.fixture.shared_app(), cli::ProviderRemove{"custom:x"}, io));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Unknown provider custom:x");
  EXPECT_EQ(run.trail.entries(), (std::vector<std::string>{"sync"}));
}

// A custom provider's display name is turned into its record key before sending: "Local fake"
// becomes "custom:local-fake". Words that match no name go out unchanged, so ids and built-in
// kinds need no special form.
TEST(ProviderCommands, RemoveTakesTheNameTheListShows) {
  struct Case {
    std::string word;
    std::string kind_sent;
  };
  const Case cases[] = {
      {"Local fake", "custom:local-fake"},
      {"custom:local-fake", "custom:local-fake"},
      {"grok", "grok"},
      {"local fake", "local fake"},  // names match exactly, as the list shows them
      {"Nothing", "Nothing"},        // left for the method to refuse
  };
  for (const Case& c : cases) {
    FakeServe serve(answering(providers_reply));
    CommandRun run(serve.port());
    // Seeds the credentials of the process that runs the command, since the name is looked up
    // there and not in the serve. The record is reached only under its lock.
    run.fixture.app().credentials.record.with_lock([](credentials::Credentials& record) {
      credentials::CustomProvider local;
      local.name = "Local fake";
      local.base_url = "http://127.0.0.1:9/v1";
      record.custom["custom:local-fake"] = local;
    });
    ASSERT_TRUE(run.provider(cli::ProviderRemove{c.word}).ok()) << c.word;
    EXPECT_EQ(request_seen(serve), "providers.disconnect {\"kind\":\"" + c.kind_sent + "\"}") << c.word;
  }
}

// Listing works with no serve running, and the empty trail shows that it neither reads a key nor
// syncs.
TEST(ProviderCommands, ListPrintsThisProcessesProviders) {
  CommandRun run(testing::closed_port());
  ASSERT_TRUE(run.provider(cli::ProviderList{}).ok());
  EXPECT_NE(run.out.find("deepseek   "), std::string::npos) << run.out;
  EXPECT_TRUE(run.trail.entries().empty());
}

// The wording depends on two facts: who ran the reload, and whether "changed" is the JSON value
// true. The text "yes" or a missing "changed" counts as unchanged, and an "updated" that is
// missing or not a text prints as an empty date.
TEST(ReloadCommands, MessagesByWhoReloadedAndWhetherItChanged) {
  struct Case {
    const char* name;
    bool served;
    ReloadTarget (*target)();
    const char* result;
    const char* printed;
  };
  const Case cases[] = {
      {"served, changed", true, marketplace_reload_target, R"({"updated":"2026-05-01","changed":true})",
       "zelto serve now uses the marketplace of 2026-05-01.\n"},
      {"served, unchanged", true, catalog_reload_target, R"({"updated":"2026-05-01","changed":false})",
       "The model catalog of 2026-05-01 is the latest.\n"},
      {"local, changed", false, catalog_reload_target, R"({"updated":"2026-06-02","changed":true})",
       "Saved the model catalog of 2026-06-02; zelto serve uses it when it starts.\n"},
      {"local, unchanged", false, marketplace_reload_target, R"({"updated":"2026-06-02","changed":false})",
       "The marketplace of 2026-06-02 is the latest.\n"},
      {"changed must be true itself", false, marketplace_reload_target, R"({"updated":"u","changed":"yes"})",
       "The marketplace of u is the latest.\n"},
      {"updated missing", true, marketplace_reload_target, R"({"changed":true})",
       "zelto serve now uses the marketplace of .\n"},
      {"updated not a text", false, catalog_reload_target, R"({"updated":5})", "The model catalog of  is the latest.\n"},
  };
  for (const Case& c : cases) {
    // Filled only for the served cases; the others get a closed port and so run the method here.
    std::optional<FakeServe> serve;
    if (c.served) serve.emplace(answering(std::string(R"({"id":1,"result":)") + c.result + "}"));
    CommandRun run(c.served ? serve->port() : testing::closed_port());
    const ReloadTarget target = c.target();
    // Registered for served cases as well, so that a reload run in the wrong place would leave an
    // entry in the trail.
    run.answer_here(target.method, c.result);
    ASSERT_TRUE(run.reload(target).ok()) << c.name;
    EXPECT_EQ(run.out, c.printed) << c.name;
    const std::vector<std::string> here =
        c.served ? std::vector<std::string>{} : std::vector<std::string>{target.method + " {}"};
    EXPECT_EQ(run.trail.entries(), here) << c.name << ": no sync after a reload";
    if (c.served) { EXPECT_EQ(request_seen(*serve), target.method + " {}") << c.name; }
  }
}

TEST(ReloadCommands, ConfiguresTheSourceOnlyBeforeALocalRun) {
  CommandRun here(testing::closed_port());
  here.fixture.set_variable("ZELTO_MODELS_FETCH", "1");
  // The constructor has already opened the fixture, so it is opened again now that the variable is
  // set. Updates are then switched off by hand, and the final check can only pass if the reload
  // itself switched them back on.
  here.fixture.open();
  here.fixture.catalog().set_updates_enabled(false);
  here.answer_here("models.reload", R"({"updated":"u","changed":false})");
  ASSERT_TRUE(here.reload(catalog_reload_target()).ok());
  EXPECT_TRUE(here.fixture.catalog().updates_enabled());

  FakeServe serve(answering(R"({"id":1,"result":{"updated":"u","changed":false}})"));
  CommandRun served(serve.port());
  // When a serve does the reload, this process's catalog must be left as it was, so the switch set
  // here has to survive the command.
  served.fixture.catalog().set_updates_enabled(false);
  ASSERT_TRUE(served.reload(catalog_reload_target()).ok());
  EXPECT_FALSE(served.fixture.catalog().updates_enabled());
}

TEST(ReloadCommands, ErrorsEndTheCommand) {
  FakeServe serve(answering(R"({"id":1,"error":{"message":"The marketplace could not be fetched"}})"));
  CommandRun served(serve.port());
  const Status refused = served.reload(marketplace_reload_target());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "The marketplace could not be fetched");

  CommandRun here(testing::closed_port());
  CommandIo io = here.io();
  // With the built-in dispatcher in place, a method name it does not know ends the command with
  // that dispatcher's error and prints nothing.
  io.route.methods = nullptr;
  const ReloadTarget unregistered{"nothing.reload", "marketplace", nullptr};
  const Status unknown = here.run(run_reload_command(here.fixture.shared_app(), unregistered, io));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown method nothing.reload");
  EXPECT_EQ(here.out, "");
}


// Two bots in "Team" (owner: Ada), a second "team" group, a direct chat
// with Ada, and a group with two bots called Dev.
void seed_chats(AppFixture& f) {
  f.add_bot(AppFixture::sample_bot("b-ada", "Ada"));
  f.add_bot(AppFixture::sample_bot("b-dev", "developer"));
  f.add_bot(AppFixture::sample_bot("b-d1", "Dev"));
  f.add_bot(AppFixture::sample_bot("b-d2", "dev"));
  chat::Chat team = AppFixture::sample_chat("g-team", {"b-ada", "b-dev"});
  team.meta.title = "Team";
  f.add_chat(team);
  chat::Chat other = AppFixture::sample_chat("g-team2", {"b-ada", "b-dev"});
  // Differs from "Team" in case and in outer spaces, yet a lookup for "team" finds both groups and
  // must report them as ambiguous.
  other.meta.title = "  team ";
  f.add_chat(other);
  f.add_chat(AppFixture::sample_chat("dm-ada", {"b-ada"}));
  // "Dev" and "dev" differ only in case, so the name alone cannot pick one of them. The title
  // starts with a letter outside ASCII to show that case folding covers such letters too.
  chat::Chat devs = AppFixture::sample_chat("g-devs", {"b-d1", "b-d2", "b-ada"});
  devs.meta.title = "Ünits";
  devs.meta.owner_bot_id = "b-ada";
  f.add_chat(devs);
}

// Words are trimmed and compared without regard to case, and ids are accepted next to names. One
// leading "@" is dropped from a bot word: "@Developer" finds b-dev, while "@@Developer" still has
// an "@" left and matches nobody. Error texts quote the word as typed, apart from outer spaces.
TEST(ChatLookups, MessagesAndMatches) {
  CommandRun run(testing::closed_port());
  seed_chats(run.fixture);
  app::App& app = run.fixture.app();
  struct Case {
    const char* group;
    const char* bot;
    const char* expected;  // a bot id, or the error text
  };
  const Case cases[] = {
      {"dm-ada", "Ada", "dm-ada is the direct chat with Ada; only a group has an owner."},
      {" Nobody ", "Ada", "No group is called \"Nobody\"."},
      {"TEAM", "Ada", "2 groups are called \"TEAM\"; name one by its id: g-team, g-team2."},
      {" g-team ", "@Developer", "b-dev"},
      {"g-team", "b-ada", "b-ada"},
      {"g-team", "@@Developer", "@@Developer is not in Team. Its bots: Ada, developer."},
      {"g-team", "Chef", "Chef is not in Team. Its bots: Ada, developer."},
      {"ünits", "DEV", "2 bots in Ünits are called DEV; name one by its id: b-d1, b-d2."},
      {"ÜNITS", "b-d2", "b-d2"},
  };
  for (const Case& c : cases) {
    Result<chat::Chat> group = find_group_chat(app, c.group);
    if (!group) {
      EXPECT_EQ(group.error().message(), c.expected) << c.group;
      // A failed group lookup is the expected result of the case, so its bot word goes unused.
      continue;
    }
    Result<roster::Bot> bot = find_member_bot(app, *group, c.bot);
    EXPECT_EQ(bot.ok() ? bot->id : bot.error().message(), c.expected) << c.group << " / " << c.bot;
  }
}

// Only a failed group lookup gets the hint about `zelto chats list`; a failed bot lookup already
// names the group's bots. Both commands use the same serve, so the last check covers the two of
// them.
TEST(ChatsSetOwner, LookupErrorsGetTheListHintAndSendNothing) {
  FakeServe serve(answering(R"({"id":1,"result":null})"));
  CommandRun run(serve.port());
  seed_chats(run.fixture);
  const Status status = run.chats(cli::ChatsSetOwner{"team", "Ada"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "2 groups are called \"team\"; name one by its id: g-team, g-team2. `zelto chats list` shows the groups.");
  const Status bot = run.chats(cli::ChatsSetOwner{"g-team", "Chef"});
  ASSERT_FALSE(bot.ok());
  EXPECT_EQ(bot.error().message(), "Chef is not in Team. Its bots: Ada, developer.");
  EXPECT_EQ(serve.connections(), 0);
}

// "ada" resolves to b-ada, which `seed_chats` set as the owner of this group. The command compares
// the ids, prints the fact and succeeds without connecting.
TEST(ChatsSetOwner, TheCurrentOwnerSendsNoRequest) {
  FakeServe serve(answering(R"({"id":1,"result":null})"));
  CommandRun run(serve.port());
  seed_chats(run.fixture);
  ASSERT_TRUE(run.chats(cli::ChatsSetOwner{"Ünits", "ada"}).ok());
  EXPECT_EQ(run.out, "Ada is already the owner of Ünits.\n");
  EXPECT_EQ(serve.connections(), 0);
}

// The words are resolved here, so the request carries ids only: "@developer" in g-team is sent as
// b-dev. The printed names come from the local chat and bot, as the reply holds just a chat id.
// Run locally, a refused change is still followed by a sync and prints nothing.
TEST(ChatsSetOwner, ServedAndLocal) {
  FakeServe serve(answering(R"({"id":1,"result":{"chat_id":"g-team"}})"));
  CommandRun served(serve.port());
  seed_chats(served.fixture);
  ASSERT_TRUE(served.chats(cli::ChatsSetOwner{"g-team", "@developer"}).ok());
  EXPECT_EQ(request_seen(serve), R"(chats.set_owner {"bot_id":"b-dev","chat_id":"g-team"})");
  EXPECT_EQ(served.out, "developer is now the owner of Team.\n");
  EXPECT_TRUE(served.trail.entries().empty());

  CommandRun here(testing::closed_port());
  seed_chats(here.fixture);
  here.answer_here("chats.set_owner", "!Unknown chat");
  const Status status = here.chats(cli::ChatsSetOwner{"g-team", "developer"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Unknown chat");
  EXPECT_EQ(here.trail.entries(),
            (std::vector<std::string>{R"(chats.set_owner {"bot_id":"b-dev","chat_id":"g-team"})", "sync"}));
  EXPECT_EQ(here.out, "");
}

TEST(ChatsList, PrintsThisProcessesChats) {
  CommandRun run(testing::closed_port());
  ASSERT_TRUE(run.chats(cli::ChatsList{}).ok());
  EXPECT_EQ(run.out, "No chats yet.\n");
}

}  // namespace
}  // namespace zelto::commands
