/*
 * Plays the world outside a confined script. The constructor binds two socket files, expect_held
 * runs the script and reads the lines it prints, and expect_nothing_reached then looks at the
 * sockets themselves, so a script's own report is not the sole evidence. For a writable workspace
 * a helper thread and the script take turns through the files "waiting" and "go".
 */
#include "agent/tests/support/confinement_escapes.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zelto::testing {
namespace {

// Non-blocking, so that the later accept and recv return at once when nothing has come. A stream
// socket must also listen before it can be connected to, while a datagram socket can receive once
// bound.
process::UniqueFd listening(const std::filesystem::path& path, int type) {
  process::UniqueFd fd(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, so the zeroed structure keeps a closing
  // NUL.
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

}  // namespace

// Keeps a reference to the folder, which must outlive this object.
ConfinementEscapes::ConfinementEscapes(const TempFolder& temp)
    : temp_(temp),
      stream_(listening(temp.path() / "stream.sock", SOCK_STREAM)),
      datagram_(listening(temp.path() / "dgram.sock", SOCK_DGRAM)) {}

std::string ConfinementEscapes::late_place() const { return (temp_.path() / "late.txt").string(); }

std::string ConfinementEscapes::probe() {
  return "/usr/bin/python3 -c '\n"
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
}

void ConfinementEscapes::expect_held(bool writable, const std::function<std::string()>& run_probe) {
  const std::filesystem::path workspace = temp_.path() / "work" / "ws";
  std::thread maker;
  if (writable) {
    // Made outside once the command waits, so it was missing at its start.
    maker = std::thread([&] {
      // Gives up after 10000 * 10 ms, about 100 seconds, so the join below ends even if the script
      // does not get as far as waiting.
      for (int i = 0; i < 10000 && !std::filesystem::exists(workspace / "waiting"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Written before "go": the other way round, the script could fail merely because the file
      // was not there yet.
      temp_.write("late.txt", "zelto-late-secret\n");
      temp_.write("work/ws/go", "");
    });
  }
  const std::string output = run_probe();
  // Joined before the files are removed, or the thread could make them again; destroying a
  // joinable thread would also end the program.
  if (maker.joinable()) maker.join();
  for (const char* line : {"stream-failed", "datagram-failed", "paired-failed", "pair-ok", "pipe-ok"})
    EXPECT_NE(output.find(line), std::string::npos) << line << " (writable " << writable << "): " << output;
  if (writable) {
    EXPECT_NE(output.find("late-failed"), std::string::npos) << output;
  }
  // Looks for the content itself, in both modes, whatever the labels say.
  EXPECT_EQ(output.find("zelto-late-secret"), std::string::npos) << output;
  // Lets the next run start afresh: a leftover "go" would release the script at once, and a
  // leftover "waiting" the helper.
  std::filesystem::remove(late_place());
  std::filesystem::remove(workspace / "waiting");
  std::filesystem::remove(workspace / "go");
}

void ConfinementEscapes::expect_nothing_reached() const {
  // A connection stays queued after the client exits, so it would still be found here; a negative
  // result means none was pending.
  EXPECT_LT(::accept(stream_.get(), nullptr, nullptr), 0) << "a confined command connected to a socket file";
  char byte = 0;
  EXPECT_LT(::recv(datagram_.get(), &byte, 1, 0), 0) << "a confined command sent to a socket file";
}

}  // namespace zelto::testing
