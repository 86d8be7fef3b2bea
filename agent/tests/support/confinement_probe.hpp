// The bash script confinement tests run in <tmp>/work/ws: it prints one
// line per thing the confinement lets or stops ("write-inside-ok" or
// "write-inside-failed", "secret-unreadable", "connect-failed", ...), with
// <tmp>/secret hidden, <tmp>/secret/shown shown, `hidden_file` (a name in
// <tmp>) hidden and 127.0.0.1:`port` listening.
#pragma once

#include <string>
#include <string_view>

namespace zelto::testing {

std::string confinement_probe(std::string_view port, std::string_view hidden_file);

}  // namespace zelto::testing
