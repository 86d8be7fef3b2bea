// What the file tools (read, write, edit) share: the abort text and running
// their file work on the blocking pool.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/result.hpp"

namespace zelto::tools {

inline constexpr std::string_view kOperationAborted = "Operation aborted";
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// Runs `work` (returning a Result) on the blocking pool; work the runtime
// could not complete fails with kBackgroundTaskFailed.
template <class Work>
Task<std::invoke_result_t<Work&>> run_file_work(Work work) {
  try {
    co_return co_await run_blocking(std::move(work));
  } catch (const std::exception&) {
    co_return fail(std::string(kBackgroundTaskFailed));
  }
}

}  // namespace zelto::tools
