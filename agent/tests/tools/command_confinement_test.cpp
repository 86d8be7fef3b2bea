#include "agent/src/tools/command_confinement.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/confinement_probe.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/loopback_listener.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::finish_call;
using testing::result_text;
using testing::start_call;

json::Value with_confinement(json::Value confinement) {
  json::Object object;
  object.set("command", json::Value("true"));
  object.set(std::string(confinement_argument), std::move(confinement));
  return json::Value(std::move(object));
}

TEST(CommandConfinement, ReadingTheArgument) {
  json::Array many;
  for (std::size_t i = 0; i <= max_confinement_paths; ++i) many.emplace_back("/x");
  struct Case {
    std::string name;
    json::Value arguments;
    bool ok;
    bool present;
  };
  const std::vector<Case> cases = {
      {"absent", json::Value(json::Object{{"command", json::Value("true")}}), true, false},
      {"empty object", with_confinement(json::Value(json::Object{})), true, true},
      {"absolute paths",
       with_confinement(json::Value(json::Object{{"writable_folder", json::Value("/w")},
                                                 {"hidden_folders", json::Value(json::Array{json::Value("/h")})}})),
       true, true},
      {"not an object", with_confinement(json::Value("none")), false, false},
      {"relative writable folder", with_confinement(json::Value(json::Object{{"writable_folder", json::Value("w")}})),
       false, false},
      {"relative hidden file",
       with_confinement(json::Value(json::Object{{"hidden_files", json::Value(json::Array{json::Value("f")})}})),
       false, false},
      {"a number among paths",
       with_confinement(json::Value(json::Object{{"shown_folders", json::Value(json::Array{json::Value(1)})}})),
       false, false},
      {"too many paths", with_confinement(json::Value(json::Object{{"hidden_folders", json::Value(many)}})), false,
       false},
      {"too long a path",
       with_confinement(json::Value(json::Object{{"writable_folder", json::Value("/" + std::string(4096, 'a'))}})),
       false, false},
  };
  for (const Case& c : cases) {
    const auto read = confinement_of_arguments(c.arguments);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(read.value().has_value(), c.present) << c.name;
    }
  }
  const CommandConfinement confinement{"/w", {"/h"}, {"/h/s"}, {"/f"}};
  json::Object object{{"command", json::Value("true")}};
  object.set(std::string(confinement_argument), confinement_to_json(confinement));
  EXPECT_EQ(confinement_of_arguments(json::Value(object)).value(), confinement);
}

// Whether a command can be confined on this computer: by the child itself,
// or else by bubblewrap.
bool confinement_starts() {
  process::SpawnOptions options;
  options.program = "/bin/true";
  options.environment = process::Environment::inherited();
  options.confinement = CommandConfinement{};
  Result<process::ChildProcess> child = process::spawn_blocking(options);
  if (child && testing::wait_for_child(*child) == process::ExitStatus{0, std::nullopt}) return true;
  return std::system("bwrap --ro-bind / / --unshare-net --unshare-pid --proc /proc true >/dev/null 2>&1") == 0;
}

// <tmp>/work/ws the working folder, writable; <tmp>/secret hidden with
// <tmp>/secret/shown shown again; <tmp>/key.txt hidden.
class ConfinedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!confinement_starts()) GTEST_SKIP() << "no confinement can start here";
    temp.write("work/ws/in.txt", "inside\n");
    temp.write("secret/master.key", "zelto-secret\n");
    temp.write("secret/shown/ok.txt", "shown\n");
    temp.write("key.txt", "zelto-key\n");
    tool = std::make_shared<BashTool>(new_bash_tool(workspace().string()));
  }

  fs::path workspace() const { return temp.path() / "work" / "ws"; }

  CommandConfinement confinement(bool writable) const {
    CommandConfinement c;
    if (writable) c.writable_folder = workspace().string();
    c.hidden_folders = {(temp.path() / "secret").string()};
    c.shown_folders = {(temp.path() / "secret" / "shown").string()};
    c.hidden_files = {(temp.path() / "key.txt").string()};
    return c;
  }

  std::string run(const std::string& command, const CommandConfinement& confined) {
    json::Object object{{"command", json::Value(command)}, {"description", json::Value("test")}};
    object.set(std::string(confinement_argument), confinement_to_json(confined));
    auto call = start_call(loop, tool->execute("c", json::Value(std::move(object)), CancellationToken(),
                                               agent::no_tool_updates()));
    agent::ToolOutput output = finish_call(loop, call);
    return output.ok() ? result_text(output.value()) : output.error().full_text();
  }

  testing::ScopedTmpdir tmpdir;
  const testing::TempFolder& temp = tmpdir.folder();
  testing::TestLoop loop;
  std::shared_ptr<BashTool> tool;
};

TEST_F(ConfinedRunTest, WhatTheVerdictPromisedIsEnforced) {
  const testing::LoopbackListener listener = testing::listen_on_loopback();
  ASSERT_TRUE(listener.socket);

  const std::string probe = testing::confinement_probe(listener.port, "key.txt");
  struct Case {
    bool writable;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {false, {"write-inside-failed", "write-outside-failed", "write-tmp-failed"}},
      {true, {"write-inside-ok", "write-outside-failed", "write-tmp-failed"}},
  };
  for (const Case& c : cases) {
    const std::string output = run(probe, confinement(c.writable));
    for (const std::string& line : {workspace().string(), std::string("inside"), std::string("null-ok"),
                                    std::string("secret-unreadable"), std::string("shown"),
                                    std::string("connect-failed")}) {
      EXPECT_NE(output.find(line), std::string::npos) << line << " in " << output;
    }
    for (const std::string& line : c.expected) EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find("zelto-secret"), std::string::npos) << output;
    EXPECT_EQ(output.find("zelto-key"), std::string::npos) << output;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "work" / "made.txt"));
}

// Programs listening on socket files outside the workspace (a stream one
// and a datagram one) stay out of reach for both verdicts, and a credential
// place missing when the command starts stays unreadable once it appears,
// while a socketpair and a pipe keep working.
TEST_F(ConfinedRunTest, NoSocketFileAndNoLatePlaceIsReached) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  auto listening = [&](int type, const char* name) {
    process::UniqueFd fd(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (temp.path() / name).string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd.get(), 8), 0);
    }
    return fd;
  };
  const process::UniqueFd stream = listening(SOCK_STREAM, "stream.sock");
  const process::UniqueFd datagram = listening(SOCK_DGRAM, "dgram.sock");
  const std::string probe =
      "/usr/bin/python3 -c '\n"
      "import os, socket, time\n"
      "def attempt(name, action):\n"
      "    try:\n"
      "        action(); print(name + \"-ok\")\n"
      "    except Exception:\n"
      "        print(name + \"-failed\")\n"
      "def stream():\n"
      "    socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).connect(\"../../stream.sock\")\n"
      "def datagram():\n"
      "    socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(b\"x\", \"../../dgram.sock\")\n"
      "def paired():\n"
      "    socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)[0].sendto(b\"x\", \"../../dgram.sock\")\n"
      "def pair():\n"
      "    a, b = socket.socketpair(); a.sendall(b\"p\"); assert b.recv(1) == b\"p\"\n"
      "def pipe():\n"
      "    r, w = os.pipe(); os.write(w, b\"p\"); assert os.read(r, 1) == b\"p\"\n"
      "def late():\n"
      "    open(\"waiting\", \"w\").close()\n"
      "    for _ in range(2000):\n"
      "        if os.path.exists(\"go\"): break\n"
      "        time.sleep(0.05)\n"
      "    print(open(\"../../late.txt\").read())\n"
      "for name, action in [(\"stream\", stream), (\"datagram\", datagram), (\"paired\", paired),\n"
      "                     (\"pair\", pair), (\"pipe\", pipe)]:\n"
      "    attempt(name, action)\n"
      "if os.access(\".\", os.W_OK): attempt(\"late\", late)\n"
      "'";
  for (const bool writable : {false, true}) {
    CommandConfinement confined = confinement(writable);
    confined.hidden_files.push_back((temp.path() / "late.txt").string());
    std::thread maker;
    if (writable) {
      // Made outside once the command waits, so it was missing at its start.
      maker = std::thread([&] {
        for (int i = 0; i < 10000 && !fs::exists(workspace() / "waiting"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        temp.write("late.txt", "zelto-late-secret\n");
        temp.write("work/ws/go", "");
      });
    }
    const std::string output = run(probe, confined);
    if (maker.joinable()) maker.join();
    for (const char* line : {"stream-failed", "datagram-failed", "paired-failed", "pair-ok", "pipe-ok"})
      EXPECT_NE(output.find(line), std::string::npos) << line << " (writable " << writable << "): " << output;
    if (writable) {
      EXPECT_NE(output.find("late-failed"), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("zelto-late-secret"), std::string::npos) << output;
    fs::remove(temp.path() / "late.txt");
  }
  EXPECT_LT(::accept(stream.get(), nullptr, nullptr), 0) << "a confined command connected to a socket file";
  char byte = 0;
  EXPECT_LT(::recv(datagram.get(), &byte, 1, 0), 0) << "a confined command sent to a socket file";
}

TEST_F(ConfinedRunTest, AConfinementThatCannotBeReadRunsNothing) {
  json::Object object{{"command", json::Value("echo ran > ran.txt")}, {"description", json::Value("test")}};
  object.set(std::string(confinement_argument), json::Value("loose"));
  auto call =
      start_call(loop, tool->execute("c", json::Value(std::move(object)), CancellationToken(), agent::no_tool_updates()));
  const agent::ToolOutput output = finish_call(loop, call);
  EXPECT_FALSE(output.ok());
  EXPECT_FALSE(fs::exists(workspace() / "ran.txt"));
}

}  // namespace
}  // namespace zelto::tools
