/*
 * Drains a child's standard error into a bounded tail of lines and boils that tail down to a short
 * failure text. capture_server_stderr spawns read_server_stderr, which splits the pipe's chunks at
 * LF, cleans and scrubs a finished line, logs it and appends it to the StderrTail. The tail is
 * held by shared_ptr and guarded by its own mutex, so its lines can be copied out while the reader
 * is still running. summarize_stderr_tail then works on such a copy.
 */
#include "runner/src/plugins/mcp/stderr_tail.hpp"

#include <string.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/src/base/log.hpp"
#include "base/src/text/invalid_utf8.hpp"
#include "base/src/text/known_secrets.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::mcp {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kSummaryLines = 4;
constexpr std::size_t kSummaryChars = 400;
constexpr std::string_view kSummarySeparator = " \u00B7 ";

void log_line(const std::string& plugin, const std::string& line) {
  if (!log::enabled(log::Level::debug, kMcpLogTarget)) return;
  log::debug(kMcpLogTarget, line, {{"plugin", plugin}});
}

// Counts decoded characters rather than bytes, so the limit in summarize_stderr_tail falls between
// characters and not inside one.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += text::decode_utf8_at(text, at).length) ++count;
  return count;
}

// The length of the front of `chunk` whose lines the tail would drop again
// before the chunk ends: up to and with the line end that has
// kStderrTailLines more after it, or 0 when the chunk has no more line ends
// than that.
std::size_t lines_pushed_out(std::string_view chunk) {
  std::size_t end = chunk.size();
  for (std::size_t kept = 0; kept <= kStderrTailLines; ++kept) {
    const void* found = end == 0 ? nullptr : ::memrchr(chunk.data(), '\n', end);
    if (found == nullptr) return 0;
    end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
  }
  return end + 1;
}

}  // namespace

void StderrTail::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kStderrTailLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string stderr_line_text(std::string_view bytes) {
  std::string text = text::replace_invalid_utf8(bytes);
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return {};
  // The trimmed view points into text, so its end gives the new length. Leading white space stays,
  // which keeps a line's indentation.
  text.resize(static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
  return text;
}

Task<void> read_server_stderr(process::UniqueFd pipe, std::string plugin, std::shared_ptr<StderrTail> tail) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor stream(executor, pipe.release());
  std::vector<char> buffer(kReadBytes);
  std::string line;
  bool dropping = false;  // past the kept bytes of an over-long line
  // Scrubbed once as it is read: the tail reaches WARN lines and error
  // texts as well as the debug log.
  auto finish_line = [&] {
    std::string text = text::scrub_outside_text(stderr_line_text(line));
    log_line(plugin, text);
    tail->append(std::move(text));
    line.clear();
  };
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(boost::asio::buffer(buffer),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    std::string_view chunk(buffer.data(), n);
    if (!log::enabled(log::Level::debug, kMcpLogTarget)) {
      // Unlogged, a line matters only while it can stay in the tail: those
      // that the chunk's own later lines push out are skipped unread.
      if (const std::size_t skipped = lines_pushed_out(chunk); skipped > 0) {
        // The line carried over from an earlier chunk ends inside the skipped part, so its bytes
        // and its dropping state go too. Otherwise they would be glued to the first line after the
        // skip.
        line.clear();
        dropping = false;
        chunk.remove_prefix(skipped);
      }
    }
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view part = chunk.substr(0, end);
      if (!dropping) {
        // The kept line never grows past kStderrLineBytes, so this cannot wrap below zero. With
        // 8000 bytes held and a part of 500, 192 are appended and the rest is dropped up to the
        // LF, even when that comes in a later chunk.
        const std::size_t room = kStderrLineBytes - line.size();
        line.append(part.substr(0, room));
        if (part.size() > room) dropping = true;
      }
      if (end == std::string_view::npos) break;
      finish_line();
      dropping = false;
      chunk.remove_prefix(end + 1);
    }
    if (error) break;
  }
  // The pipe can end without a final LF; what was read of that last line is still kept.
  if (!line.empty() || dropping) finish_line();
}

CapturedStderr capture_server_stderr(const boost::asio::any_io_executor& executor, process::UniqueFd pipe,
                                     std::string plugin) {
  CapturedStderr captured{std::make_shared<StderrTail>(), {}};
  if (pipe.get() < 0) {
    captured.reader = spawn(executor, []() -> Task<void> { co_return; }());
    return captured;
  }
  captured.reader =
      spawn(executor, read_server_stderr(std::move(pipe), std::move(plugin), captured.tail));
  return captured;
}

std::optional<std::string> summarize_stderr_tail(std::span<const std::string> lines) {
  std::vector<std::string_view> kept;
  for (auto line = lines.rbegin(); line != lines.rend() && kept.size() < kSummaryLines; ++line) {
    const std::string_view trimmed = text::trim_unicode(*line);
    if (trimmed.starts_with("at ")) continue;
    std::string_view rest = trimmed;
    while (rest.starts_with('^')) rest.remove_prefix(1);
    // Covers blank lines as well: "^^^^" leaves nothing and is skipped, while "^ expected ;" is
    // kept, caret included.
    if (text::trim_unicode(rest).empty()) continue;
    kept.push_back(trimmed);
  }
  if (kept.empty()) return std::nullopt;
  std::string joined;
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
    if (!joined.empty()) joined += kSummarySeparator;
    joined += *line;
  }
  const std::size_t chars = count_chars(joined);
  if (chars <= kSummaryChars) return joined;
  std::size_t at = 0;
  // Cuts from the front because the newest lines are at the end: of 450 characters 51 are skipped,
  // and the remaining 399 plus the ellipsis make 400.
  for (std::size_t skip = chars - (kSummaryChars - 1); skip > 0; --skip) at += text::decode_utf8_at(joined, at).length;
  return "\u2026" + joined.substr(at);
}

}  // namespace zelto::mcp
