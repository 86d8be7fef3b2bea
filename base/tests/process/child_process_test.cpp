#include "base/src/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <sstream>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/process/guardian_link.hpp"
#include "base/src/process/spawner.hpp"
#include "base/tests/support/bash_child.hpp"

namespace zelto::process {
namespace {

SpawnOptions bash(std::string command) { return testing::bash_options(std::move(command)); }

// An executor of `io` whose copies share `token`, so a test sees how many
// copies are alive (a strand's copies share its state the same way).
class CountedExecutor {
 public:
  CountedExecutor(boost::asio::io_context& io, std::shared_ptr<int> token) : io_(&io), token_(std::move(token)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *io_; }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  CountedExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
  template <class F>
  void execute(F f) const {
    boost::asio::post(*io_, std::move(f));
  }
  bool operator==(const CountedExecutor& other) const noexcept { return io_ == other.io_; }

 private:
  boost::asio::io_context* io_;
  std::shared_ptr<int> token_;
};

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
  EXPECT_EQ(testing::read_to_end(child->stdout_pipe().get()), "out\nin:[]\n");  // stdin is the null device
  EXPECT_EQ(testing::read_to_end(child->stderr_pipe().get()), "err\n");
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

  EXPECT_EQ(testing::read_to_end(signals->stdout_pipe().get()), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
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
  EXPECT_EQ(testing::read_to_end(child->stdout_pipe().get()), "/tmp\na b=c\n");
}

// Bytes handed to the program on its descriptor 3 (binary ones included)
// read back whole from the start; without any, it has no descriptor 3.
TEST(ChildProcess, Descriptor3HoldsWhatWasGiven) {
  SpawnOptions given = bash("head -c 6 <&3 | od -An -tx1 | tr -d ' \\n'; echo; wc -c < /proc/self/fd/3");
  given.descriptor_3 = std::string("\x06\0\xff", 3) + std::string(100000, 'a');
  auto child = spawn_blocking(given);
  ASSERT_TRUE(child);
  const std::string output = testing::read_to_end(child->stdout_pipe().get());
  EXPECT_EQ(output, "0600ff616161\n100003\n");
  EXPECT_EQ(wait_blocking(*child), (ExitStatus{0, std::nullopt}));

  auto without = spawn_blocking(bash("test -e /proc/self/fd/3 && echo open || echo none"));
  ASSERT_TRUE(without);
  EXPECT_EQ(testing::read_to_end(without->stdout_pipe().get()), "none\n");
}

TEST(ChildProcess, TerminalSessionHasItsSizeAndLeadsItsSession) {
  SpawnOptions options = bash("stty size; tty; ps -o sid= -p $$; stty -a");
  options.terminal = TerminalSize{};
  auto child = spawn_blocking(options);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->stdout_pipe().valid());
  const std::string out = testing::read_to_end(child->terminal().get());  // ends in EIO once the slave closes
  // Line ends come through as written: no CR is put before each LF.
  EXPECT_EQ(out.substr(0, out.find('\n')), "40 120");
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(child->pid()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-opost"), std::string::npos) << out;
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

// Spawns at once from many tasks and threads, some taking a keeper the
// guardian has ready and some waiting for one, all start, and the guardian
// keeps making keepers for those that follow.
TEST(ChildProcess, ManySpawnsAtOnce) {
  Runtime runtime;
  constexpr int kAsync = 24, kBlocking = 4;
  auto all = [&]() -> Task<std::vector<std::optional<ExitStatus>>> {
    std::vector<JoinHandle<std::optional<ExitStatus>>> running;
    for (int i = 0; i < kAsync; ++i) {
      running.push_back(zelto::spawn(runtime.executor(), [](int code) -> Task<std::optional<ExitStatus>> {
        auto child = co_await process::spawn(bash("exit " + std::to_string(code)));
        if (!child) co_return std::nullopt;
        co_return co_await child->wait();
      }(i)));
    }
    std::vector<std::optional<ExitStatus>> statuses;
    for (auto& handle : running) statuses.push_back(co_await handle.join());
    co_return statuses;
  };
  std::vector<std::thread> blocking;
  std::vector<std::optional<ExitStatus>> blocking_statuses(kBlocking);
  for (int i = 0; i < kBlocking; ++i) {
    blocking.emplace_back([&, i] {
      auto child = spawn_blocking(bash("exit " + std::to_string(100 + i)));
      if (child) blocking_statuses[i] = testing::wait_for_child(*child);
    });
  }
  const std::vector<std::optional<ExitStatus>> statuses = runtime.block_on(all());
  for (auto& thread : blocking) thread.join();
  for (int i = 0; i < kAsync; ++i) EXPECT_EQ(statuses[i], (ExitStatus{i, {}})) << i;
  for (int i = 0; i < kBlocking; ++i) EXPECT_EQ(blocking_statuses[i], (ExitStatus{100 + i, {}})) << i;
  for (int round = 0; round < 3; ++round) {
    auto later = spawn_blocking(bash("exit 7"));
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(wait_blocking(*later), (ExitStatus{7, {}}));
  }

  // One keeper waits beside the running command's own, no more.
  auto running = spawn_blocking(bash("echo started; exec sleep 300"));
  ASSERT_TRUE(running);
  char c;
  ASSERT_EQ(::read(running->stdout_pipe().get(), &c, 1), 1);
  const pid_t guardian = testing::parent_of(testing::parent_of(running->pid()));
  std::size_t keepers = 0;
  for (int look = 0; look < 100 && (keepers = testing::children_of(guardian).size()) != 2; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(keepers, 2u);
}

// With no keeper ready (the guardian let go), the spawn waits for the
// spawner thread; every copy of the caller's executor it made is given back
// once, or a strand's shared state is freed while its owner still runs.
TEST(ChildProcess, ASpawnThatWaitsForTheSpawnerThreadGivesBackItsExecutor) {
  Spawner::instance().guardian().replace();
  boost::asio::io_context io;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> copies = token;
  auto running = boost::asio::make_work_guard(io);
  std::optional<Result<ChildProcess>> child;
  {
    const boost::asio::any_io_executor executor = CountedExecutor(io, std::move(token));
    boost::asio::co_spawn(
        executor,
        [&]() -> Task<void> {
          child.emplace(co_await spawn(bash("exit 0")));
          running.reset();
        },
        boost::asio::detached);
    io.run();
    ASSERT_TRUE(child && *child) << (child ? child->error().message() : "no child");
    EXPECT_EQ(copies.use_count(), 1);  // `executor` alone
  }
  EXPECT_EQ(copies.use_count(), 0);
  EXPECT_EQ(wait_blocking(**child), (ExitStatus{0, {}}));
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
