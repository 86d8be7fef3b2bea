// The bytes of a provider request's JSON body.
#pragma once

#include <cstddef>
#include <string>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// An upper bound on the length of the value's compact text, cheap enough to
// take before every write (strings are scanned at vector speed).
std::size_t compact_size_bound(const json::Value& value);

// The compact text, written into a buffer reserved once for the bound: a body
// of many megabytes (images) is never moved while it grows, and the pages it
// does not use are never touched.
std::string write_request_body(const json::Value& body);

}  // namespace zelto::agent
