// The body of a script thread: the QuickJS machine from its start to its
// end, driven between the script's jobs and the host's replies.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/src/base/async/channel.hpp"
#include "agent/src/codemode/sandbox/prelude_load.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/codemode/sandbox/vm_message.hpp"

namespace zelto::codemode {

inline constexpr std::string_view kJobFailedPrefix = "a job of the script's VM failed: ";
inline constexpr std::string_view kEndedWithoutResult = "the script ended without reporting its result";
inline constexpr std::string_view kVmPanicked = "the script's VM panicked";
inline constexpr std::string_view kCannotStartQuickJs = "Cannot start QuickJS: ";

// Runs one queued promise job: JS_ExecutePendingJob's contract (1 when a job
// ran, 0 when none was queued, -1 when the job threw, with `*job_context`
// set to the job's context). Tests replace it to make a job fail or the
// thread body throw; an empty one is JS_ExecutePendingJob.
using PendingJobRunner = std::function<int(JSRuntime* runtime, JSContext** job_context)>;

// Runs the job to its end on the calling thread. Ends quietly once
// `interrupted` is set; a failure of the machine itself is sent as VmError.
// Every sender of `messages` is gone when it returns.
// `prelude` and `run_pending_job` are the built-in ones but for tests of the
// driver itself.
void drive_script_jobs(ScriptJob job, Sender<VmMessage> messages, Receiver<HostReply> replies,
                       std::shared_ptr<std::atomic<bool>> interrupted,
                       std::string_view prelude = codemode_prelude_text(),
                       const PendingJobRunner& run_pending_job = {});

}  // namespace zelto::codemode
