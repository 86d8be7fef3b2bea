// The standard error of a stdio MCP server: every line logged at debug
// level, and the last lines kept for the texts of a failed start.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::mcp {

inline constexpr std::string_view kMcpLogTarget = "zelto::plugins::mcp";
inline constexpr std::size_t kStderrTailLines = 40;
// A longer line keeps its first bytes; the rest up to its LF is dropped.
inline constexpr std::size_t kStderrLineBytes = 8192;

// The newest kStderrTailLines lines, oldest first, shared by the reader and
// the connection.
class StderrTail {
 public:
  void append(std::string line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// One line as kept: invalid UTF-8 replaced by U+FFFD, trailing Unicode
// white space (the CR of a CRLF among it) removed.
std::string stderr_line_text(std::string_view bytes);

// Reads `pipe` to its end, logging each line (through scrub_outside_text,
// at debug level with the field `plugin`, formatted only when that level is
// on) and appending it, scrubbed, to `tail`.
Task<void> read_server_stderr(process::UniqueFd pipe, std::string plugin, std::shared_ptr<StderrTail> tail);

struct CapturedStderr {
  std::shared_ptr<StderrTail> tail;
  JoinHandle<void> reader;
};

// Starts read_server_stderr on `executor`; an invalid pipe leaves the tail
// empty and the reader already finished.
CapturedStderr capture_server_stderr(const boost::asio::any_io_executor& executor, process::UniqueFd pipe,
                                     std::string plugin);

// The last meaningful lines, for a failure text: newest to oldest, trimmed,
// skipping stack frames ("at …") and lines of nothing but carets, at most
// four, put back oldest first and joined with " · "; over 400 characters,
// "…" and the last 399. None when no line is meaningful.
std::optional<std::string> summarize_stderr_tail(std::span<const std::string> lines);

}  // namespace zelto::mcp
