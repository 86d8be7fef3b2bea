// An in-memory stand-in for the local store's codemode_store rows, with the
// same transaction rule: a failing statement leaves the rows as they were.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "runner/src/state/store/script_values.hpp"

namespace zelto::testing {

class FakeCodemodeValueRows final : public store::CodemodeValueRows {
 public:
  using RowKey = std::tuple<std::string, std::string, std::string>;  // chat, bot, key

  Result<std::vector<std::pair<std::string, std::string>>> load_codemode_values(std::string_view chat_id,
                                                                               std::string_view bot_id) override;
  Status write_codemode_values(std::string_view chat_id, std::string_view bot_id,
                               const codemode::StoreWrites& writes) override;

  // Failures to inject: a failing read, and the statement for this key.
  std::optional<std::string> fail_reads;
  std::optional<std::string> fail_statement_for_key;

  std::map<RowKey, std::string> rows;
  // Each statement run, in order: "delete {key}", "upsert {key} {json}",
  // then "commit" or "rollback".
  std::vector<std::string> statements;
};

}  // namespace zelto::testing
