// The process's logger: where events go and which of them pass. One is
// installed once, at start-up; until then every event is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/src/base/log.hpp"
#include "base/src/base/log_filter.hpp"
#include "base/src/base/result.hpp"
#include "base/src/base/time.hpp"

namespace zelto::log {

// The environment variable whose filter replaces a command's default.
inline constexpr std::string_view filter_variable = "ZELTO_LOG";
// The failure of installing a second logger.
inline constexpr std::string_view install_failed_text = "Unable to install global subscriber";

class Logger {
 public:
  // Receives each line without its line break; called from any thread.
  using Sink = std::function<void(std::string_view line)>;
  using TimeSource = std::function<WallTime()>;

  struct Options {
    LogFilter filter;
    bool colour = true;
    Sink sink;    // standard error when empty
    TimeSource clock;  // the system wall clock when empty
  };

  explicit Logger(Options options);

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  const LogFilter& filter() const { return filter_; }
  bool colour() const { return colour_; }

  // Formats and writes the event; the caller has checked `enabled`. The
  // message and every field's text pass scrub_outside_text first (the
  // known secrets in use hidden as well), so that text from outside (error
  // bodies, other programs' output) never shows a credential here.
  void write(Level level, std::string_view message, std::span<const Field> fields) const;

 private:
  LogFilter filter_;
  bool colour_;
  Sink sink_;
  TimeSource clock_;
};

// A sink that writes each line and a line break to standard error (through
// spdlog, which serialises writers and flushes every line).
Logger::Sink standard_error_sink();

// The filter of `ZELTO_LOG` when its value (`variable`, null when unset)
// parses as a whole, else the command's default.
LogFilter choose_filter(const LogFilter& default_filter, const char* variable);

// The one warning line's message when `ZELTO_LOG` is set but does not parse
// (its value goes in a field); none when it is unset or parses.
std::optional<std::string_view> ignored_filter_text(const char* variable);

// Colours only on a terminal (a file or a pipe gets plain text), and never
// when `NO_COLOR` (`no_color`, null when unset) is non-empty.
bool colour_wanted(const char* no_color, bool on_terminal);

// Makes `logger` the process's logger; fails with install_failed_text when one
// is installed already.
Status install_logger(std::unique_ptr<Logger> logger);

// Installs the standard logger: standard error, the filter chosen from
// `ZELTO_LOG` and `default_filter` (which must parse), colours by `NO_COLOR`
// and whether standard error is a terminal; a bad `ZELTO_LOG` is named in
// one warning line.
Status install_standard_logger(std::string_view default_filter);

// Swaps the process's logger (null for none) and returns the previous one.
// For tests, while no other thread logs.
std::unique_ptr<Logger> replace_logger(std::unique_ptr<Logger> logger);

}  // namespace zelto::log
