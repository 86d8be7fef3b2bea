/*
 * Builds a bash script that tries file and network accesses in turn and reports their outcomes on
 * standard output.
 */
#include "agent/tests/support/confinement_probe.hpp"

namespace zelto::testing {

std::string confinement_probe(std::string_view port, std::string_view hidden_file) {
  // The guarded writes and the connect run in subshells so that 2>/dev/null also hides bash's own
  // redirection errors. The closing true makes the script exit 0 even when the grep finds nothing.
  return "pwd; cat in.txt; echo x > /dev/null && echo null-ok; "
         "(echo x > made.txt) 2>/dev/null && echo write-inside-ok || echo write-inside-failed; "
         "(echo x > ../made.txt) 2>/dev/null && echo write-outside-ok || echo write-outside-failed; "
         "(echo x > /tmp/zelto-confined-$$) 2>/dev/null && echo write-tmp-ok || echo write-tmp-failed; "
         "cat ../../secret/master.key 2>/dev/null || echo secret-unreadable; "
         "cat ../../secret/shown/ok.txt; "
         "cat ../../" + std::string(hidden_file) + "; echo hidden-file-read; "
         "(exec 3<>/dev/tcp/127.0.0.1/" + std::string(port) + ") 2>/dev/null && echo connect-ok || echo connect-failed; "
         "grep -q bwrap /proc/1/comm && echo under-bwrap; true";
}

}  // namespace zelto::testing
