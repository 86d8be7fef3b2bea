// A command body that runs as a task of its own on the process's runtime,
// the calling thread waiting for it, so that a failure of the task itself
// becomes the command's error instead of ending the process.
#pragma once

#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto {
class Runtime;
}

namespace zelto::cli {

// The body's own result, or, when the task fails as a task: "zelto
// {command} was cancelled" for a cancelled one, "zelto {command} failed:
// {what}" for an exception that escaped it.
Status run_command_task(Runtime& runtime, std::string_view command, Task<Status> body);

}  // namespace zelto::cli
