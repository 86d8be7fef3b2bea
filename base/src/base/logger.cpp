/*
 * Holds the process's logger and carries events from the logging calls to its sink. Threads share
 * two atomics: the pointer to the installed logger and the most verbose level it lets through. A
 * call compares its level with the second, then loads the pointer and asks the filter; the logger
 * scrubs and formats the texts and hands the line to the sink. Installing sets the pointer before
 * the level, so events are still dropped early until the level is there.
 */
#include "base/src/base/logger.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <unistd.h>

#include <cstdlib>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/log_line.hpp"
#include "base/src/text/known_secrets.hpp"

namespace zelto::log {
namespace {

// Set once by install_logger and never freed, so that a detached thread still
// logging while the process exits never reads a destroyed logger.
std::atomic<Logger*> installed{nullptr};

int most_verbose_of(const Logger* logger) {
  // This value is 5 and Level::error is 4, so the first test in log::enabled then drops every
  // event.
  if (logger == nullptr) return detail::nothing_passes;
  const auto level = logger->filter().most_verbose();
  return level ? static_cast<int>(*level) : detail::nothing_passes;
}

void publish(Logger* logger) {
  installed.store(logger, std::memory_order_release);
  detail::most_verbose_level.store(most_verbose_of(logger), std::memory_order_relaxed);
}

}  // namespace

namespace detail {

std::atomic<int> most_verbose_level{nothing_passes};

bool enabled_slow(Level level, std::string_view target) {
  const Logger* logger = installed.load(std::memory_order_acquire);
  // The level is stored relaxed and may be seen before the pointer, so null is possible here and
  // drops the event.
  return logger != nullptr && logger->enabled(level, target);
}

}  // namespace detail

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  const Logger* logger = installed.load(std::memory_order_acquire);
  // The filter is asked again because write can be called without a check of enabled.
  if (logger != nullptr && logger->enabled(level, target)) logger->write(level, message, fields);
}

// Empty functions are replaced here, so write can call the sink and the clock without testing
// them.
Logger::Logger(Options options)
    : filter_(std::move(options.filter)),
      colour_(options.colour),
      sink_(options.sink ? std::move(options.sink) : standard_error_sink()),
      clock_(options.clock ? std::move(options.clock) : TimeSource([] { return wall_time(system_clock()); })) {}

void Logger::write(Level level, std::string_view message, std::span<const Field> fields) const {
  const TextFilter hide = [](std::string_view text) { return text::scrub_outside_text(text); };
  sink_(format_log_line(clock_(), level, message, fields, colour_, hide));
}

Logger::Sink standard_error_sink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // The line is already complete, so the pattern prints only the message, without a time or level
  // from spdlog.
  sink->set_pattern("%v");
  return [sink](std::string_view line) {
    sink->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                       spdlog::string_view_t(line.data(), line.size())));
  };
}

LogFilter choose_filter(const LogFilter& default_filter, const char* variable) {
  if (variable == nullptr) return default_filter;
  auto parsed = LogFilter::parse(variable);
  return parsed ? std::move(*parsed) : default_filter;
}

std::optional<std::string_view> ignored_filter_text(const char* variable) {
  // An empty value gets the default filter too, but without a warning.
  if (variable == nullptr || *variable == '\0' || LogFilter::parse(variable)) return std::nullopt;
  return "ignoring ZELTO_LOG, which is not a log filter";
}

bool colour_wanted(const char* no_color, bool on_terminal) {
  return on_terminal && (no_color == nullptr || *no_color == '\0');
}

Status install_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // Ownership is released only after the exchange succeeds; on failure the unique_ptr still owns
  // the logger and destroys it.
  if (!installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
    return fail(std::string(install_failed_text));
  detail::most_verbose_level.store(most_verbose_of(logger.release()), std::memory_order_relaxed);
  return {};
}

Status install_standard_logger(std::string_view default_filter) {
  auto filter = LogFilter::parse(default_filter);
  if (!filter) std::abort();  // the defaults are constants of the program
  Logger::Options options;
  const char* variable = std::getenv(filter_variable.data());
  options.filter = choose_filter(*filter, variable);
  options.colour = colour_wanted(std::getenv("NO_COLOR"), ::isatty(STDERR_FILENO) == 1);
  ZELTO_TRY(install_logger(std::make_unique<Logger>(std::move(options))));
  // Comes after installing, since an event sent earlier would be dropped.
  if (auto ignored = ignored_filter_text(variable)) {
    // Above every default filter's level, so the user always sees it.
    const std::string_view value = variable;
    warn("zelto", *ignored, {{"value", value}, {"default", default_filter}});
  }
  return {};
}

std::unique_ptr<Logger> replace_logger(std::unique_ptr<Logger> logger) {
  // Takes back ownership of the pointer that install_logger or an earlier call here released.
  std::unique_ptr<Logger> previous(installed.load(std::memory_order_acquire));
  publish(logger.release());
  return previous;
}

}  // namespace zelto::log
