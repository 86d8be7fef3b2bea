#include "cli/src/commands/read_api_key.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::commands {
namespace {

// What a signal handler needs to give the terminal its echo back. A signal
// handler can reach nothing but static storage, so the one hidden prompt of
// the process keeps its terminal here while it waits.
struct HiddenTerminal {
  std::atomic<int> fd{-1};
  termios saved{};
};
HiddenTerminal hidden_terminal;

extern "C" void restore_terminal_and_reraise(int signal_number) {
  const int fd = hidden_terminal.fd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &hidden_terminal.saved);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Clears ECHO (canonical input stays on, so the line can still be edited)
// for its lifetime, with SIGINT and SIGTERM handlers that restore the
// terminal before the signal takes its usual course.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return;
    hidden_terminal.saved = settings;
    hidden_terminal.fd.store(fd);
    struct sigaction action{};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd, TCSANOW, &settings) == 0;
    if (!active_) restore();
  }
  ~EchoOff() {
    if (active_) restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void restore() {
    const int fd = hidden_terminal.fd.exchange(-1);
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &hidden_terminal.saved);
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }

  struct sigaction old_int_{};
  struct sigaction old_term_{};
  bool active_ = false;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a prompt that cannot be shown does not stop the read
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// One line, its line feed included, read a byte at a time so that nothing
// after it is taken from the input.
Result<std::string> read_line(int fd) {
  std::string line;
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    if (got == 0) return line;
    line.push_back(byte);
    if (byte == '\n') return line;
  }
}

}  // namespace

Result<std::string> read_hidden_line(int input, int prompt, std::string_view prompt_text) {
  write_all(prompt, prompt_text);
  Result<std::string> line = std::string();
  {
    EchoOff hidden(input);
    line = read_line(input);
  }
  write_all(prompt, "\n");
  return line;
}

Result<std::string> read_api_key(int input, int prompt) {
  Result<std::string> line = ::isatty(input) == 1 ? read_hidden_line(input, prompt, api_key_prompt) : read_line(input);
  if (!line) return fail(std::move(line).error());
  if (!json::is_valid_utf8(*line)) return fail(std::string(api_key_not_utf8_text));
  return std::string(text::trim_unicode(*line));
}

Result<std::string> read_api_key() { return read_api_key(STDIN_FILENO, STDERR_FILENO); }

}  // namespace zelto::commands
