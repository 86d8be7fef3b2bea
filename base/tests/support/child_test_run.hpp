// Test bodies run in a process of their own, for tests that must change
// process-wide limits or may crash. A child body is no test of its own: it
// runs only when the test binary is started as `BINARY --child NAME`, where
// it runs as the one test (so EXPECT and ASSERT work as in any test).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/unique_fd.hpp"

namespace zelto::testing {

using ChildBody = void (*)();

// Registers `body` under `name` before main; ZELTO_CHILD_BODY does this.
bool register_child_body(const char* name, ChildBody body);

// Defines the child body NAME:
//   ZELTO_CHILD_BODY(WritesPastTheLimit) { ... }
#define ZELTO_CHILD_BODY(name)                                                                   \
  void name##_child_body();                                                                     \
  [[maybe_unused]] const bool name##_child_registered =                                         \
      ::zelto::testing::register_child_body(#name, &name##_child_body);                         \
  void name##_child_body()

// In a child body: when the process runs as root, makes it the user and
// group nobody (65534), so permission checks apply as to any other user.
// A body that calls it makes its own files, in a folder nobody may write.
void drop_root_privileges();

// In a child body: the open-file limit under which exactly `spare` more
// descriptors can be opened (the lowest numbers not in use, `spare` of them).
rlim_t open_file_limit_leaving(int spare);

struct ChildExit {
  pid_t pid = -1;
  int status = -1;  // the wait status, -1 when the child could not start
};

// Runs the child body `name` of this binary in a new process with this
// environment plus `variables` ("NAME=value", replacing a variable of the
// same name) and waits for it.
ChildExit run_child_body(std::string_view name, const std::vector<std::string>& variables = {});

// The same body started, not waited for, for a child that stands for a
// program that is killed: its pid (-1 when it did not start) and the
// reading end of its standard output. The caller reaps it.
struct StartedChild {
  pid_t pid = -1;
  process::UniqueFd output;
};
StartedChild start_child_body(std::string_view name, const std::vector<std::string>& variables = {});

// Whether the child exited with 0: a child body's ASSERT and EXPECT failures
// make it exit with 1, having printed them.
bool exited_cleanly(const ChildExit& exit);

// For the tests' main: when the arguments are `--child NAME`, runs that body
// as the only test and gives its exit code; otherwise runs every test.
int run_tests_or_child(int argc, char** argv);

}  // namespace zelto::testing
