// A record's row for a JSON column: its id and its compact text, or why the
// text could not be produced. A text its reader would refuse is never
// stored: one non-finite number (written as null) would fail every later
// load, since a damaged row fails the load rather than being skipped.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"
#include "runner/src/state/store/tables.hpp"

namespace zelto::store {

struct JsonRow {
  std::string id;
  Result<std::string> json;
};

// "not storing {table} row {id}: a number is not finite" when the text
// cannot be produced.
Error not_storing_row_error(Table table, std::string_view id, const Error& fault);

template <class T>
JsonRow json_row(Table table, std::string id, const T& record) {
  Result<std::string> text = data_folder::finite_json(record);
  if (!text.ok()) {
    Error error = not_storing_row_error(table, id, text.error());
    return JsonRow{std::move(id), std::move(error)};
  }
  return JsonRow{std::move(id), std::move(*text)};
}

}  // namespace zelto::store
