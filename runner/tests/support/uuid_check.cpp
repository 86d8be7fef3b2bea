/*
 * Judges an id in two steps: a character-by-character look at its shape, then a python3 run whose
 * exit status gives the verdict.
 */
#include "runner/tests/support/uuid_check.hpp"

#include <cstdlib>

#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::testing {
namespace {

bool has_uuid_v4_shape(const std::string& id) {
  // The size is compared first, so the fixed indexes after it all lie inside the string.
  if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') return false;
  // The variant digit starts with bits 10, which leaves 8, 9, a and b.
  if (id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (std::string("0123456789abcdef").find(id[i]) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_v4(const std::string& id) {
  // The shape comes first: only hexadecimal digits and hyphens reach the
  // shell below.
  if (!has_uuid_v4_shape(id)) return false;
  const std::string command = python3_program() +
                              " -c 'import sys, uuid; u = uuid.UUID(sys.argv[1]); "
                              "sys.exit(0 if u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == sys.argv[1] "
                              "else 1)' " +
                              id;
  // A python3 that fails to start also gives a nonzero status, so the id is refused.
  return std::system(command.c_str()) == 0;
}

}  // namespace zelto::testing
