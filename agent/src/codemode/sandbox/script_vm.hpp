// The body of a script thread: the QuickJS machine from its start to its
// end, driven between the script's jobs and the host's replies.
#pragma once

#include <atomic>
#include <memory>

#include "agent/src/base/async/channel.hpp"
#include "agent/src/codemode/sandbox/prelude_load.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/codemode/sandbox/vm_message.hpp"

namespace zelto::codemode {

inline constexpr std::string_view kJobFailedPrefix = "a job of the script's VM failed: ";
inline constexpr std::string_view kEndedWithoutResult = "the script ended without reporting its result";
inline constexpr std::string_view kVmPanicked = "the script's VM panicked";
inline constexpr std::string_view kCannotStartQuickJs = "Cannot start QuickJS: ";

// Runs the job to its end on the calling thread. Ends quietly once
// `interrupted` is set; a failure of the machine itself is sent as VmError.
// Every sender of `messages` is gone when it returns.
// `prelude` is the built-in prelude but for tests of the driver itself.
void drive_script_jobs(ScriptJob job, Sender<VmMessage> messages, Receiver<HostReply> replies,
                       std::shared_ptr<std::atomic<bool>> interrupted,
                       std::string_view prelude = codemode_prelude_text());

}  // namespace zelto::codemode
