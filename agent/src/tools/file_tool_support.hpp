// What the file tools (read, write, edit) share: the abort text and running
// their file work on the blocking pool.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tools/refused_paths.hpp"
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

// The refusal of a path the host keeps from bots for `access` (its text
// naming `shown`, the path as the model wrote it), resolved on the blocking
// pool; no wait when nothing is refused. A first answer only: the tools
// check again what they opened (a process's file in /proc even then).
inline Task<Status> check_refused_path(SharedRefusedPaths refused, std::filesystem::path path, std::string shown,
                                       FileAccess access = FileAccess::read) {
  if (!refused || refused->empty()) co_return ok_status();
  co_return co_await run_file_work([&] { return refused->check(path, shown, access); });
}

}  // namespace zelto::tools
