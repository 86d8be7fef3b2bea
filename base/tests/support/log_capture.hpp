// Captures the process's log lines for a test: while it lives, the logger
// writes plain lines (no colours) with a fixed time into memory.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/logger.hpp"

namespace zelto::testing {

class LogCapture {
 public:
  // The time every captured line shows.
  static constexpr std::string_view fixed_time = "2024-05-01T12:00:00.000000Z";

  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, each without the time and the space after it
  // ("  WARN relay rejected blob; dropping error=…").
  std::vector<std::string> lines() const;

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::unique_ptr<log::Logger> previous_;
};

// Whether any of the captured lines holds `part`.
bool has_line(const std::vector<std::string>& lines, std::string_view part);

}  // namespace zelto::testing
