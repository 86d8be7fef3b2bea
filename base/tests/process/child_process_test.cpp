#include "base/src/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <sstream>
#include <string>
#include <vector>

#include "base/src/process/spawner.hpp"
#include "base/tests/support/bash_child.hpp"

namespace zelto::process {
namespace {

SpawnOptions bash(std::string command) { return testing::bash_options(std::move(command)); }

// Reads until end of file.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

ExitStatus wait_blocking(ChildProcess& child) { return testing::wait_for_child(child).value_or(ExitStatus{}); }

TEST(ChildProcess, ExitCodesAndSignals) {
  struct Case {
    const char* command;
    ExitStatus status;
  } const cases[] = {
      {"true", {0, {}}},
      {"exit 3", {3, {}}},
      {"exit 255", {255, {}}},
      {"kill -9 $$", {{}, 9}},
      {"kill -TERM $$", {{}, SIGTERM}},
  };
  for (const auto& c : cases) {
    auto child = spawn_blocking(bash(c.command));
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(wait_blocking(*child), c.status) << c.command;
  }
}

TEST(ChildProcess, OutputAndErrorArriveOnTheirPipes) {
  auto child = spawn_blocking(bash("echo out; echo err >&2; read -r line; echo \"in:[$line]\""));
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->stdout_pipe().get()), "out\nin:[]\n");  // stdin is the null device
  EXPECT_EQ(read_all(child->stderr_pipe().get()), "err\n");
  EXPECT_FALSE(child->stdin_pipe().valid());
}

TEST(ChildProcess, StartFailuresCarryTheSystemError) {
  SpawnOptions missing = bash("true");
  missing.program = "/nonexistent/zelto-no-such-program";
  auto no_program = spawn_blocking(missing);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().message(), "No such file or directory");

  SpawnOptions bad_folder = bash("true");
  bad_folder.working_dir = "/nonexistent/zelto-no-such-folder";
  auto no_folder = spawn_blocking(bad_folder);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(), "No such file or directory");
}

TEST(ChildProcess, StartsClean) {
  // This process's ignored SIGPIPE, blocked signals and open descriptors
  // must not reach the child.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const std::string leaked_path = ::testing::TempDir() + "zelto-leak-probe-" + std::to_string(::getpid());
  const int leaked = ::open(leaked_path.c_str(), O_RDWR | O_CREAT, 0600);  // no close-on-exec

  SpawnOptions grep = bash("");
  grep.program = "/bin/grep";
  grep.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  auto signals = spawn_blocking(grep);
  SpawnOptions sleeper = bash("");
  sleeper.program = "/bin/sleep";
  sleeper.args = {"300"};
  auto sleeping = spawn_blocking(sleeper);  // returns once exec has happened
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(signals);
  ASSERT_TRUE(sleeping);

  EXPECT_EQ(read_all(signals->stdout_pipe().get()), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  // The program may open files of its own while it starts; none of ours
  // may be among them.
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(sleeping->pid()) + "/fd")) {
    std::error_code ignored;
    targets.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  ::unlink(leaked_path.c_str());
  EXPECT_GE(targets.size(), 3u);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), leaked_path), 0) << "a descriptor without close-on-exec leaked";
  EXPECT_EQ(::getpgid(sleeping->pid()), sleeping->pid()) << "the child leads its own process group";
  EXPECT_EQ(::getsid(sleeping->pid()), ::getsid(0)) << "and stays in this session";
}

TEST(ChildProcess, WorkingDirectoryAndEnvironment) {
  SpawnOptions options = bash("pwd; echo \"$ZELTO_TEST_VALUE\"");
  options.working_dir = "/tmp";
  options.environment.set("ZELTO_TEST_VALUE", "a b=c");
  auto child = spawn_blocking(options);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->stdout_pipe().get()), "/tmp\na b=c\n");
}

TEST(ChildProcess, TerminalSessionHasItsSizeAndLeadsItsSession) {
  SpawnOptions options = bash("stty size; tty; ps -o sid= -p $$; stty -a");
  options.terminal = TerminalSize{};
  auto child = spawn_blocking(options);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->stdout_pipe().valid());
  const std::string out = read_all(child->terminal().get());  // ends in EIO once the slave closes
  // Line ends come through as written: no CR is put before each LF.
  EXPECT_EQ(out.substr(0, out.find('\n')), "40 120");
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(child->pid()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-onlcr"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_EQ(wait_blocking(*child), (ExitStatus{0, {}}));
}

TEST(ChildProcess, AsyncSpawnAndWait) {
  boost::asio::io_context io;
  std::optional<ExitStatus> status;
  std::string error;
  boost::asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto child = co_await spawn(bash("exit 7"));
        if (!child) {
          error = child.error().message();
          co_return;
        }
        status = co_await child->wait();
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(error, "");
  EXPECT_EQ(status, (ExitStatus{7, {}}));
}

// The spawner thread destroys its jobs a while after running them, when the
// loop that took the child may be gone: once the child is handed over, the
// spawn must hold no work of that loop (else the loop never runs dry, and a
// guard released later touches freed memory).
TEST(ChildProcess, SpawnKeepsNothingOfTheLoopOnceTheChildIsHandedOver) {
  // A blocked thread queues the spawn and the hold below into one batch,
  // which the thread destroys only after running both.
  std::binary_semaphore gate(0), hold(0), drained(0);
  Spawner::instance().post([&] { gate.acquire(); });
  auto io = std::make_unique<boost::asio::io_context>();
  std::optional<Result<ChildProcess>> child;
  boost::asio::co_spawn(
      *io, [&]() -> Task<void> { child.emplace(co_await spawn(bash("exit 0"))); }, boost::asio::detached);
  io->poll();
  Spawner::instance().post([&] { hold.acquire(); });
  gate.release();

  while (!child) io->run_one();
  ASSERT_TRUE(*child) << child->error().message();
  child.reset();
  io->poll();
  EXPECT_TRUE(io->stopped());

  io.reset();
  hold.release();
  Spawner::instance().post([&] { drained.release(); });
  drained.acquire();
}

}  // namespace
}  // namespace zelto::process
