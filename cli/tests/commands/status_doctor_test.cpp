/*
 * Checks the two commands that report on an installation: one prints the app's state as a JSON
 * snapshot, the other prints a pass or fail line for each part it examines. The command tests
 * collect the output through a writer callback and compare it with the snapshot or with a full
 * expected text. The check tests call one check at a time and compare the verdict it returns,
 * including the exact detail text. Conditions such as a failing store, a busy port or a refusing
 * relay are set up on local fixtures.
 */
#include "cli/src/commands/status_doctor.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/relay/relay_client_binding.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "cli/tests/support/fake_serve.hpp"

namespace zelto::commands {

// Shows a failed comparison as a doctor line. It has to stand outside the unnamed namespace:
// GoogleTest finds it by argument-dependent lookup, which does not look in there.
void PrintTo(const DoctorVerdict& verdict, std::ostream* os) { *os << doctor_line(verdict); }

namespace {

using testing::AppFixture;

struct Printed {
  std::string text;
  // The callback appends to this object, so the object must outlive it. Parts are joined in order,
  // so a test does not depend on how a command splits its output.
  WriteText writer() {
    return [this](std::string_view part) { text += part; };
  }
};

TEST(StatusCommand, PrintsTheSnapshotPrettyOnAFreshFolder) {
  AppFixture f;
  Printed out;
  ASSERT_TRUE(run_status_command(f.app(), out.writer()).ok());
  EXPECT_EQ(out.text, json::write_pretty(roster::status_snapshot(f.app())) + "\n");
  ASSERT_TRUE(json::parse(out.text).ok());
  // `rfind` with position 0 tests only the start of the text, here an opening brace and a first
  // key indented by two spaces.
  EXPECT_EQ(out.text.rfind("{\n  \"", 0), 0u) << out.text;
}

// Every text a bot, a peer or a server sets reaches the terminal with its
// controls, line breaks and hidden marks escaped, and the output still
// reads as the same snapshot.
TEST(StatusCommand, OutsideTextsReachTheTerminalEscaped) {
  // OSC 52 (sets the clipboard), an 8-bit CSI that clears the screen, NEL,
  // the line separator, a right-to-left override, DEL and a character past
  // U+FFFF that does not print.
  const std::string hostile = "a\x1b]52;c;ZWNobyBoaQ==\x07" "b\xc2\x9b" "2Jc\xc2\x85" "d\xe2\x80\xa8"
                              "e\xe2\x80\xae" "f\x7fg\xf3\xa0\x80\x81h";
  const std::string escaped = R"(a\u001b]52;c;ZWNobyBoaQ==\u0007b\u009b2Jc\u0085d\u2028e\u202ef\u007fg\udb40\udc01h)";
  struct Case {
    const char* field;
    std::function<void(AppFixture&)> set;
  };
  const Case cases[] = {
      {"bot name", [&](AppFixture& f) { f.add_bot(AppFixture::sample_bot("b1", hostile)); }},
      {"chat title",
       [&](AppFixture& f) {
         chat::Chat chat = AppFixture::sample_chat("g1", {});
         chat.meta.kind = "group";
         chat.meta.title = hostile;
         f.add_chat(chat);
       }},
      {"Device name", [&](AppFixture& f) { f.add_device(AppFixture::sample_device("d-other", hostile)); }},
      {"relay error",
       [&](AppFixture& f) {
         f.app().relay_link.error.with_lock([&](auto& error) { error = roster::RelayError{hostile, false}; });
       }},
      {"routine name",
       [&](AppFixture& f) {
         f.add_bot(AppFixture::sample_bot("b1", "Ada"));
         roster::Routine routine;
         routine.id = "rt-1";
         routine.bot_id = "b1";
         routine.name = hostile;
         routine.prompt = "Go.";
         routine.schedule = "every 1d";
         // A failed ASSERT leaves only this lambda, not the test; the search for the escaped text
         // below would then fail as well.
         ASSERT_TRUE(roster::add_routine(f.app(), routine).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    AppFixture f;
    c.set(f);
    Printed out;
    ASSERT_TRUE(run_status_command(f.app(), out.writer()).ok());
    EXPECT_NE(out.text.find(escaped), std::string::npos) << out.text;
    // Looks at every byte, not just at the hostile text: besides the line breaks of the pretty
    // layout, only printable ASCII may come out.
    for (std::size_t at = 0; at < out.text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(out.text[at]);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << "raw byte " << int(byte) << " at " << at;
    }
    const auto read = json::parse(out.text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Escaping must not change the data, so the parsed output has to equal a snapshot taken
    // directly from the app.
    EXPECT_EQ(json::write_compact(*read), json::write_compact(roster::status_snapshot(f.app())));
  }
}

// Fixes the order and wording of the whole report. A failed check does not stop the later ones:
// identity, relay and providers all fail in a fresh folder, and the store line still follows.
TEST(DoctorCommand, FreshFolderGolden) {
  AppFixture f(AppFixture::Unopened{});
  // Set before opening, so the app has a port with no listener and the port line reads "free".
  f.set_port(testing::closed_port());
  f.open();
  Printed out;
  Runtime runtime;
  runtime.block_on(run_doctor_command(f.app(), out.writer()));
  const std::string port = std::to_string(f.app().port);
  // Whether bubblewrap runs here depends on the machine, so the line is the probe's own.
  const std::string confinement = doctor_line(runtime.block_on(check_confinement()));
  EXPECT_EQ(out.text, "✔ home: " + f.home().string() + "\n" +
                          "✘ identity: run `zelto identity new`\n"
                          "✔ port: " + port + " free\n" +
                          "✘ relay: not configured (ZELTO_RELAY_URL); single-Device mode\n"
                          "✘ providers: none connected\n"
                          "✔ mcp.json: 0 servers in " + data_folder::mcp_json_path(f.home()).string() + "\n" +
                          confinement + "✔ store: writes land\n");
}

// A store that takes no writes: both commands say what it costs, in the
// words sync uses, and the relay's own error goes first in the snapshot.
TEST(StatusCommand, AStoreThatTakesNoWritesShowsInStatusAndDoctor) {
  AppFixture f;
  // Makes the store report this error for its writes, without needing a full disk.
  f.app().store.fail_writes(std::string("database or disk is full"));
  const std::string text = "Cannot store what arrives from your other Devices: " + f.app().store.path().string() +
                           ": database or disk is full";
  Printed out;
  ASSERT_TRUE(run_status_command(f.app(), out.writer()).ok());
  const json::Value status = json::parse(out.text).value();
  // The store's trouble appears under the relay error key, with "unknown_machine" false, because
  // it affects what arrives from other Devices.
  EXPECT_EQ(json::write_compact(*status.find("relay_error")),
            json::write_compact(json::Value(json::Object{{"message", json::Value(text)},
                                                         {"unknown_machine", json::Value(false)}})));
  EXPECT_EQ(check_store(f.app()), (DoctorVerdict{false, "store", text}));

  // Writes still fail at this point, so this shows which of two errors wins: the relay's own hides
  // the store's.
  f.app().relay_link.error.with_lock([](auto& error) { error = roster::RelayError{"refused 500", false}; });
  Printed again;
  ASSERT_TRUE(run_status_command(f.app(), again.writer()).ok());
  EXPECT_EQ(json::parse(again.text).value().find("relay_error")->find("message")->as_string(), "refused 500");

  // Lifting the failure is enough for the check to pass again, so the verdict follows the store's
  // present state.
  f.app().store.fail_writes(std::nullopt);
  EXPECT_EQ(check_store(f.app()), (DoctorVerdict{true, "store", "writes land"}));
}

TEST(DoctorChecks, IdentityPresent) {
  AppFixture f;
  f.give_machine_record();
  EXPECT_EQ(check_identity(f.app()), (DoctorVerdict{true, "identity", "present"}));
}

TEST(DoctorChecks, HomeIsAnExistingFolder) {
  AppFixture f;
  EXPECT_TRUE(check_home(f.home()).passed);
  const auto missing = f.home() / "gone";
  EXPECT_EQ(check_home(missing), (DoctorVerdict{false, "home", missing.string()}));
  // Creates an empty file and closes it at once. The path then exists but is no folder, which the
  // check must refuse.
  const auto file = f.home() / "settings-file";
  { data_folder::FileDescriptor made(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
  EXPECT_FALSE(check_home(file).passed);
}

TEST(DoctorChecks, PortBusyWhileSomethingListensAndFreeAfterwards) {
  data_folder::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, so the kernel picks a free one at bind and `getsockname` reads it back. A
  // fixed number could clash with something else on the machine.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);
  EXPECT_EQ(check_port(port), (DoctorVerdict{false, "port", std::to_string(port) + " busy (zelto serve running?)"}));

  const std::uint16_t free_port = testing::closed_port();
  EXPECT_EQ(check_port(free_port), (DoctorVerdict{true, "port", std::to_string(free_port) + " free"}));
  // The check let go of the port: it is free again at once.
  EXPECT_TRUE(check_port(free_port).passed);
}

TEST(DoctorChecks, RelayAnswersOrIsUnreachable) {
  auto relay = relay::make_relay_client();
  ASSERT_TRUE(relay.ok());
  Runtime runtime;
  // The first star opens the result, the second follows the pointer it holds; the ASSERT above has
  // to come first.
  const auto check = [&](std::optional<std::string> url) { return runtime.block_on(check_relay(**relay, url)); };

  EXPECT_EQ(check(std::nullopt),
            (DoctorVerdict{false, "relay", "not configured (ZELTO_RELAY_URL); single-Device mode"}));

  testing::FakeRelay fake;
  // An unusual protocol number does not fail the check, which only asks whether the relay answers
  // its health call.
  fake.set_protocol(json::Value(99));
  EXPECT_EQ(check(fake.url()), (DoctorVerdict{true, "relay", fake.url()}));
  // A 500 answer and a 200 answer that is not JSON are both reported as unreachable, in the same
  // words as a closed port.
  fake.script("GET /v1/health", testing::FakeReply::with_body(500, R"({"error":"down"})"));
  EXPECT_EQ(check(fake.url()), (DoctorVerdict{false, "relay", fake.url() + " unreachable"}));
  fake.script("GET /v1/health", testing::FakeReply::with_body(200, "<html>not json</html>"));
  EXPECT_EQ(check(fake.url()), (DoctorVerdict{false, "relay", fake.url() + " unreachable"}));

  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(check(closed), (DoctorVerdict{false, "relay", closed + " unreachable"}));
}

// The relay answers its health call but no longer serves this machine:
// the doctor names that, and the data folder keeps the machine record.
TEST(DoctorChecks, ARelayThatRefusesThisDeviceIsNamedAndNothingIsDeleted) {
  sync::testing_support::SyncSetup s(true);
  s.give_machine(true);
  // The verdict of the plain health check is passed in. The standing check replaces it when the
  // relay refuses this machine, and hands it back unchanged once the machine is registered.
  const DoctorVerdict answered{true, "relay", s.relay.url()};
  const auto standing = [&] { return s.loop.run(check_relay_standing(s.f.app(), answered)); };
  EXPECT_EQ(standing(), (DoctorVerdict{false, "relay", s.relay.url() + std::string(relay_refuses_device_text)}));
  EXPECT_TRUE(identity::holds_machine_record(s.f.app()));
  EXPECT_TRUE(std::filesystem::exists(data_folder::machine_json_path(s.f.home())));
  s.register_on_relay();
  EXPECT_EQ(standing(), answered);
}

// Built-in providers come out in a fixed order, whatever order they were set in. Custom ones
// follow by creation time: zulu (10) stands before alpha (20), the reverse of their order by name.
TEST(DoctorChecks, ConnectedProvidersBuiltInsFirstThenCustom) {
  AppFixture f;
  EXPECT_EQ(check_providers(f.app()), (DoctorVerdict{false, "providers", "none connected"}));
  f.app().credentials.record.with_lock([](credentials::Credentials& c) {
    // Tokens with no values filled in still count as connected, so the check goes by whether the
    // record is there.
    c.grok = credentials::GrokTokens{};
    c.anthropic = credentials::ApiKeyCredential{"k", std::nullopt, 1};
    c.opencode_go = credentials::ApiKeyCredential{"k", std::nullopt, 1};
    c.deepseek = credentials::ApiKeyCredential{"k", std::nullopt, 1};
    credentials::CustomProvider late;
    late.created_at = 20;
    c.custom.emplace("custom:alpha", late);
    credentials::CustomProvider early;
    early.created_at = 10;
    c.custom.emplace("custom:zulu", early);
  });
  EXPECT_EQ(check_providers(f.app()),
            (DoctorVerdict{true, "providers", "deepseek, anthropic, opencode-go, grok, custom:zulu, custom:alpha"}));
}

// A read error is reported by itself. Otherwise entries with a problem are joined by "; " and
// sound ones like "ok" are left out; only when no entry has a problem does the line count servers,
// with "server" in the singular for exactly one.
TEST(DoctorChecks, McpJsonLine) {
  const std::filesystem::path path = "/home/u/.zelto/mcp.json";
  using Entry = plugin_host::McpJsonState::Entry;
  struct Case {
    const char* name;
    plugin_host::McpJsonState state;
    DoctorVerdict expected;
  };
  const Case cases[] = {
      {"read error", {{}, "mcp.json is not a JSON object."}, {false, "mcp.json", "mcp.json is not a JSON object."}},
      {"problems", {{{"fs", "Give the server a command to run."}, {"ok", std::nullopt}, {"web", "Give the server its URL."}}, std::nullopt},
       {false, "mcp.json", "fs: Give the server a command to run.; web: Give the server its URL."}},
      {"one server", {{Entry{"fs", std::nullopt}}, std::nullopt},
       {true, "mcp.json", "1 server in /home/u/.zelto/mcp.json"}},
      {"no servers", {{}, std::nullopt}, {true, "mcp.json", "0 servers in /home/u/.zelto/mcp.json"}},
      {"two servers", {{Entry{"a", std::nullopt}, Entry{"b", std::nullopt}}, std::nullopt},
       {true, "mcp.json", "2 servers in /home/u/.zelto/mcp.json"}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_mcp_json(c.state, path), c.expected) << c.name;
}

TEST(DoctorChecks, LineTemplate) {
  EXPECT_EQ(doctor_line({true, "port", "4862 free"}), "\u2714 port: 4862 free\n");
  EXPECT_EQ(doctor_line({false, "providers", "none connected"}), "\u2718 providers: none connected\n");
}

}  // namespace
}  // namespace zelto::commands
