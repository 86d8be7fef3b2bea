/*
 * Runs the key and backup phrase prompts against real descriptors: pipes for input without a
 * terminal, and pseudo-terminals for the hidden prompt. In the terminal tests the reader blocks in
 * another thread or process while the test plays the user. The test has to wait for the prompt and
 * then for the echo to go off before it types, or the typed text could show up on the master side.
 * What the prompt wrote is collected through a second pipe, and the echo must be on again however
 * the read ended.
 */
#include "cli/src/commands/read_api_key.hpp"
#include "cli/src/commands/identity_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "runner/src/state/data_folder/file_descriptor.hpp"

namespace zelto::commands {
namespace {

using data_folder::FileDescriptor;

// Both ends are owned by the struct, so they are closed with it even when an assertion ends the
// test early.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = FileDescriptor(fds[0]);
    write_end = FileDescriptor(fds[1]);
  }
  // Nobody reads yet when the tests call this, so the text has to fit in the pipe's buffer or the
  // write would block.
  void write(std::string_view text) const {
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Dropping the write end gives the reader an end of file, which is what ends an input without a
  // line feed.
  void close_writer() { write_end = FileDescriptor(); }
};

// What is waiting on `fd`, without blocking.
std::string drain(int fd) {
  std::string text;
  char buffer[256];
  pollfd ready{fd, POLLIN, 0};
  // The zero timeout matters because the prompt's write end is usually still open, and a plain
  // read on the empty pipe would then wait forever. A hang-up without data has no POLLIN and ends
  // the loop too.
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Blocks until `fd` has something to read (at most five seconds).
void wait_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
}

// Echo belongs to the terminal and not to one descriptor, so the test sees a change made by the
// reading thread or child.
bool echo_on(int terminal) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(terminal, &settings), 0);
  return (settings.c_lflag & ECHO) != 0;
}

// Waits until the prompt has turned the terminal's echo off.
void wait_echo_off(int terminal) {
  // No event reports a change of terminal settings, so this polls every millisecond, up to 5000
  // times.
  for (int tries = 0; tries < 5000 && echo_on(terminal); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(echo_on(terminal));
}

TEST(ReadApiKey, FromAPipe) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Only the first line counts, and white space around it goes, including the no-break space and
  // the em space of the last row. An empty or blank input gives an empty key and not an error.
  const Case cases[] = {
      {"first line trimmed", "  sk-123 \t\nsecond line\n", "sk-123"},
      {"no line feed", "sk-abc", "sk-abc"},
      {"empty pipe", "", ""},
      {"blank line", " \r\n", ""},
      {"unicode white space", "\u00a0sk-9\u2003\n", "sk-9"},
  };
  for (const Case& c : cases) {
    Pipe input;
    Pipe prompt;
    input.write(c.input);
    input.close_writer();
    auto key = read_api_key(input.read_end.get(), prompt.write_end.get());
    ASSERT_TRUE(key.ok()) << c.name;
    EXPECT_EQ(*key, c.expected) << c.name;
    EXPECT_EQ(drain(prompt.read_end.get()), "") << c.name << ": no prompt without a terminal";
  }
}

TEST(ReadApiKey, TakesOnlyTheFirstLine) {
  Pipe input;
  Pipe prompt;
  input.write("key\nrest\n");
  input.close_writer();
  ASSERT_TRUE(read_api_key(input.read_end.get(), prompt.write_end.get()).ok());
  // The reader must not take more than "key" and its line feed: anything read ahead into a buffer
  // would be missing here.
  EXPECT_EQ(drain(input.read_end.get()), "rest\n");
}

TEST(ReadApiKey, InvalidUtf8AndReadErrorsFail) {
  Pipe input;
  Pipe prompt;
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  input.write("sk-\xff\xfe\n");
  input.close_writer();
  auto key = read_api_key(input.read_end.get(), prompt.write_end.get());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message(), api_key_not_utf8_text);

  // A folder can be opened for reading, but read() on it fails, which gives a dependable read
  // error.
  FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto unreadable = read_api_key(folder.get(), prompt.write_end.get());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message().rfind("cannot read standard input: ", 0), 0u);
}

// A pseudo-terminal pair: bytes written to the master arrive as typed keys at the slave, and
// reading the master gives what the terminal would show. Echo has to start out on, or the later
// checks that it came back would prove nothing.
struct Terminal {
  FileDescriptor master;
  FileDescriptor slave;
  Terminal() {
    int m = -1;
    int s = -1;
    EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    master = FileDescriptor(m);
    slave = FileDescriptor(s);
    EXPECT_TRUE(echo_on(slave.get()));
  }
};

TEST(ReadApiKey, HiddenPromptOnATerminal) {
  Terminal terminal;
  Pipe prompt;
  // Runs in its own thread because the call blocks until a line is typed, and the typing happens
  // below.
  auto reading = std::async(std::launch::async, [&] { return read_api_key(terminal.slave.get(), prompt.write_end.get()); });
  wait_readable(prompt.read_end.get());
  wait_echo_off(terminal.slave.get());
  const std::string typed = "  sk-secret  \n";
  ASSERT_EQ(::write(terminal.master.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto key = reading.get();
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "sk-secret");
  // With the echo off the user's Enter does not move the cursor, so the prompt writes the line
  // feed itself.
  EXPECT_EQ(drain(prompt.read_end.get()), "API key: \n");
  EXPECT_EQ(drain(terminal.master.get()).find("sk-secret"), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(echo_on(terminal.slave.get()));
}

TEST(ReadBackupPhrase, HiddenPromptOnATerminal) {
  Terminal terminal;
  Pipe prompt;
  auto reading =
      std::async(std::launch::async, [&] { return read_backup_phrase(terminal.slave.get(), prompt.write_end.get()); });
  wait_readable(prompt.read_end.get());
  wait_echo_off(terminal.slave.get());
  const std::string typed = "abcd efgh\n";
  ASSERT_EQ(::write(terminal.master.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto phrase = reading.get();
  ASSERT_TRUE(phrase.ok()) << phrase.error().message();
  // Unlike the key, the phrase comes back exactly as typed, with its inner space and its line
  // feed.
  EXPECT_EQ(*phrase, typed);
  EXPECT_EQ(drain(prompt.read_end.get()), "Backup phrase: \n");
  EXPECT_EQ(drain(terminal.master.get()).find("efgh"), std::string::npos) << "the phrase was echoed";
  EXPECT_TRUE(echo_on(terminal.slave.get()));
}

TEST(ReadApiKey, AReadErrorOnTheTerminalGivesTheEchoBack) {
  Terminal terminal;
  Pipe prompt;
  // Nothing typed on a non-blocking terminal: the read fails at once.
  ASSERT_EQ(::fcntl(terminal.slave.get(), F_SETFL, O_NONBLOCK), 0);
  auto key = read_api_key(terminal.slave.get(), prompt.write_end.get());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message().rfind("cannot read standard input: ", 0), 0u) << key.error().message();
  EXPECT_TRUE(echo_on(terminal.slave.get()));
  // The closing line feed is written after a failed read as well, so an error message starts on
  // its own line.
  EXPECT_EQ(drain(prompt.read_end.get()), "API key: \n");
}

TEST(ReadApiKey, CtrlCGivesTheEchoBack) {
  Terminal terminal;
  Pipe prompt;
  // A child process is needed because the signal is meant to end the reader, and in a thread it
  // would end the whole test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only a session leader can take a controlling terminal, hence setsid() first. If the read
  // returns, _exit(3) makes the child end normally, which fails the signal check below, and it
  // skips the exit handlers copied from the test program.
  if (child == 0) {
    // The terminal becomes the child's controlling one, so Ctrl-C reaches it.
    ::setsid();
    ::ioctl(terminal.slave.get(), TIOCSCTTY, 0);
    (void)read_api_key(terminal.slave.get(), prompt.write_end.get());
    ::_exit(3);
  }
  wait_readable(prompt.read_end.get());
  wait_echo_off(terminal.slave.get());
  // Byte 3 is Ctrl-C. The terminal turns it into SIGINT for the foreground process group, so the
  // hidden prompt may switch off the echo but not the signal keys.
  ASSERT_EQ(::write(terminal.master.get(), "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child has to die of SIGINT itself; catching it and exiting with a code would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The child is gone by now, so the echo must have been restored before the signal ended it. The
  // test's own slave descriptor keeps the terminal and its settings alive for this look.
  EXPECT_TRUE(echo_on(terminal.slave.get()));
}

}  // namespace
}  // namespace zelto::commands
