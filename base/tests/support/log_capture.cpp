/*
 * Swaps the process's logger for one that appends to a shared, locked list, and puts the previous
 * one back on destruction. Captures that nest must therefore end in reverse order.
 */
#include "base/tests/support/log_capture.hpp"

#include <algorithm>
#include <cstdlib>

namespace zelto::testing {

LogCapture::LogCapture(std::string_view filter) {
  auto parsed = log::LogFilter::parse(filter);
  if (!parsed) std::abort();
  log::Logger::Options options;
  options.filter = std::move(*parsed);
  options.colour = false;
  // The sink holds its own reference to the list and locks it, as lines may come from other
  // threads.
  options.sink = [lines = lines_](std::string_view line) {
    // Drops the 27-character time and its space; the minimum keeps a shorter line from being cut
    // past its end.
    line.remove_prefix(std::min(line.size(), fixed_time.size() + 1));
    std::lock_guard lock(lines->mutex);
    lines->lines.emplace_back(line);
  };
  options.clock = [] { return WallTime(std::chrono::seconds(1714564800)); };
  previous_ = log::replace_logger(std::make_unique<log::Logger>(std::move(options)));
}

LogCapture::~LogCapture() { log::replace_logger(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace zelto::testing
