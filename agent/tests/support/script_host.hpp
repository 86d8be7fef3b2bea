// A small synchronous host for script threads: it reads a thread's messages
// on the test's own thread and answers each call at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/codemode/sandbox/vm_message.hpp"

namespace zelto::testing {

// The replies to a call, sent at once (none leaves it unanswered).
using CallAnswer = std::function<std::vector<codemode::HostReply>(const codemode::Call&)>;

// Answers every call with ok and the call's own arguments as the result.
std::vector<codemode::HostReply> echo_arguments(const codemode::Call& call);

// A job that runs `source` with no tools, globals or stored values.
codemode::ScriptJob script_job(std::string source);

// One line per message, for comparing streams:
//   call 1 read {"path":"a"}     global 2 searchTools ["x"]
//   text hello                   image iVBO...
//   done [["k","1"]] 42          failed TypeError: boom (from the error JSON; stack left out)
//   vmerror the script's VM panicked
std::string message_line(const codemode::VmMessage& message);

// Runs the thread to its end: every message, answering calls as they come.
// Stops answering once the thread's messages end.
std::vector<codemode::VmMessage> run_to_end(codemode::ScriptThread& thread, const CallAnswer& answer = echo_arguments);

// Spawns the job and runs it to its end.
std::vector<codemode::VmMessage> run_script(codemode::ScriptJob job, const CallAnswer& answer = echo_arguments);
std::vector<std::string> run_script_lines(codemode::ScriptJob job, const CallAnswer& answer = echo_arguments);

// Waits on another thread for `wait` to return, at most `guard` long; false
// when it has not returned by then (it is left running).
bool finishes_within(std::chrono::milliseconds guard, std::function<void()> wait);

// The script threads of this process still running (threads named
// "codemode"), and a wait, at most `guard` long, until there are none.
int script_threads_running();
bool script_threads_end_within(std::chrono::milliseconds guard);

}  // namespace zelto::testing
