// The database's settings and schema, applied on every open. Tables and
// indexes are created only when missing, so an existing database keeps its
// rows; there is no migration step.
#pragma once

#include <string_view>

namespace zelto::store {

inline constexpr int busy_timeout_ms = 5000;

// One text: the settings, the tables and their indexes.
extern const std::string_view schema_batch;

// The database's user_version. It is written only when the file holds
// another: setting it starts a write, and an open that changes nothing
// should leave the file as it was (a one-shot command then syncs nothing).
inline constexpr int schema_version = 1;

}  // namespace zelto::store
