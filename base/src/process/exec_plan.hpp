// Starting a program: before the exec the child resets every signal to its
// default and empties its mask, sets its parent-death signal, leads a group
// or a session of its own, puts its descriptors in place, closes every
// other one on exec and changes folder.
#pragma once

#include <sys/types.h>

namespace zelto::process {

struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Become the child's 0, 1 and 2; `extra`, when not -1, becomes its 3.
  int standard[3] = {-1, -1, -1};
  int extra = -1;
  // Leads a new session with `standard[0]` (a terminal) as its controlling
  // terminal; otherwise a new process group.
  bool session_with_terminal = false;
  const char* working_dir = nullptr;  // null or empty: the caller's
  int death_signal = 0;               // sent to the child when the calling thread ends
};

// Sets this process up as the plan says and execs, in a child that shares
// its parent's memory or one of its own (only async-signal-safe calls). On a
// failure the errno goes to `report_fd` and the process exits with 127; a
// parent other than `parent` means it has already gone, and the process
// exits at once.
[[noreturn]] void exec_planned(const ExecPlan& plan, pid_t parent, int report_fd);

// Starts the program as a child of the calling thread, sharing the caller's
// memory until it execs (as posix_spawn does), so starting costs no copy of
// the page tables. Gives the child once it has exec'd, or the errno of why
// it could not (the child has then been reaped).
struct Started {
  pid_t pid = -1;
  int error = 0;
  bool ok() const { return error == 0; }
};
Started start_program(const ExecPlan& plan);

}  // namespace zelto::process
