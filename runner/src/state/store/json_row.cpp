/*
 * Words the error that json_row returns in place of text, keeping the fault's message.
 */
#include "runner/src/state/store/json_row.hpp"

namespace zelto::store {

Error not_storing_row_error(Table table, std::string_view id, const Error& fault) {
  return Error("not storing " + std::string(table_name(table)) + " row " + std::string(id) + ": " + fault.message());
}

}  // namespace zelto::store
