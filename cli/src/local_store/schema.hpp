// The database's settings and schema, applied on every open. Tables and
// indexes are created only when missing, so an existing database keeps its
// rows; there is no migration step.
#pragma once

#include <string_view>

namespace zelto::store {

inline constexpr int busy_timeout_ms = 5000;

// One text: the settings, the tables and their indexes, user_version last.
extern const std::string_view schema_batch;

}  // namespace zelto::store
