// The script thread of a codemode run: a QuickJS machine of its own on an
// operating-system thread of its own, reached only through two channels and
// a stop flag.
//
//   ZELTO_CO_TRY(auto thread, spawn_script_thread(std::move(job)));
//   while (auto message = co_await thread.next_message()) { ... thread.reply(...); }
//   thread.end();
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/codemode/sandbox/vm_message.hpp"
#include "agent/src/codemode/value_store.hpp"

namespace zelto::codemode {

inline constexpr const char* kScriptThreadName = "codemode";
inline constexpr std::size_t kScriptThreadStackBytes = 16777216;
inline constexpr std::size_t kScriptVmStackBytes = 8388608;
inline constexpr std::size_t kScriptMessageCapacity = 64;

// A tool the script knows at its start: its name, JavaScript identifier and
// declaration text.
struct ScriptTool {
  std::string name;
  std::string js_name;
  std::string description;
};

// A host global; `spread` globals receive all their arguments as one list.
struct ScriptGlobal {
  std::string name;
  bool spread = true;
};

// What a new script thread runs; the thread owns it.
struct ScriptJob {
  std::string source;  // without its options line (that line's break stays)
  std::vector<ScriptTool> tools;
  std::vector<ScriptGlobal> globals;
  StoredValues store;
  std::uint64_t memory_limit = 268435456;
  // Held until the machine's memory is freed and handed back to the
  // system, so the next script that waits for it never overlaps this one.
  SemaphorePermit memory_turn;
};

// The host's handle on a started script thread. Dropping it ends the run
// as end() does.
class ScriptThread {
 public:
  ScriptThread(UnboundedSender<HostReply> replies, Receiver<VmMessage> messages,
               std::shared_ptr<std::atomic<bool>> interrupted);
  ScriptThread(ScriptThread&&) noexcept = default;
  ScriptThread& operator=(ScriptThread&&) noexcept;
  ~ScriptThread();

  // The next message; nullopt once the thread has ended and its messages
  // are read.
  Task<std::optional<VmMessage>> next_message();
  // For a host that runs on a thread of its own (tests, benchmarks): blocks
  // that thread.
  std::optional<VmMessage> next_message_blocking();
  // The next message already queued, without waiting.
  std::optional<VmMessage> try_next_message();

  // Never blocks; a reply to a thread that has ended is lost.
  void reply(HostReply reply);

  // Asks the script to stop: QuickJS throws an uncatchable "interrupted" at
  // its next check, and the thread ends without a further message.
  void interrupt();

  // Ends the run from the host side, whatever its state: interrupts, drops
  // the reply sender (a thread waiting for a reply ends) and closes the
  // message channel (the thread's later messages are dropped).
  void end();

 private:
  std::optional<UnboundedSender<HostReply>> replies_;
  Receiver<VmMessage> messages_;
  std::shared_ptr<std::atomic<bool>> interrupted_;
};

// Runs `body` on a new thread; fails with the system's error text when the
// system refuses the thread, and then `body` is dropped without running.
using ThreadLauncher = std::function<Status(std::function<void()> body)>;

// The production launcher: a detached pthread named "codemode" with a
// 16 MiB stack.
Status launch_codemode_thread(std::function<void()> body);

// Starts a script thread for the job. Fails with "Cannot start the script's
// thread: {}" when the thread cannot be started; nothing is left running.
Result<ScriptThread> spawn_script_thread(ScriptJob job, const ThreadLauncher& launch = launch_codemode_thread);

}  // namespace zelto::codemode
