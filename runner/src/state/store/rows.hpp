// Small helpers for the store's statements that read rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/statement.hpp"

namespace zelto::store {

// Steps through every row of `statement`, calling read_row(statement) on
// each; the first failure of either stops it and is returned.
template <class ReadRow>
Status for_each_row(sqlite::Statement& statement, ReadRow&& read_row) {
  for (;;) {
    Result<bool> row = statement.step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return ok_status();
    ZELTO_TRY_STATUS(read_row(statement));
  }
}

// The one value of a statement that always gives a row (a MAX, a COUNT).
inline Result<std::int64_t> single_integer(sqlite::Statement& statement) {
  if (!ZELTO_TRY(statement.step())) return fail("a statement gave no row");
  return statement.integer(0);
}

}  // namespace zelto::store
