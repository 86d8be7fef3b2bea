// Removing the saved entries of a list of objects by id (the SAP systems a
// user chose to forget), without reading them as records.
#pragma once

#include <span>
#include <string>

#include "base/src/json/value.hpp"

namespace zelto::roster {

// The list in its order without each object whose `saved` is exactly true
// and whose `id` is a string equal, byte for byte, to one of `ids`.
json::Array drop_saved_entries(const json::Array& entries, std::span<const std::string> ids);

}  // namespace zelto::roster
