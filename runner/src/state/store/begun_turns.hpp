// The turns running on this Device, each noted as it begins and forgotten
// once everything it wrote is stored, so that a process that ends first (a
// crash, a kill, a disk that stayed full) leaves a trace the next start
// can show: a reply whose text reached no row is otherwise lost without a
// word. Each operation is one statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::store {

struct BegunTurn {
  std::string job_id;
  std::string chat_id;
  std::string bot_id;
  double begun_at = 0;  // seconds since the Unix epoch

  friend bool operator==(const BegunTurn&, const BegunTurn&) = default;
};

// Notes the turn; a job id already noted is replaced. A write the store
// refuses is returned, as any write's.
Status record_begun_turn(LocalStore& store, const BegunTurn& turn);
// Forgets it; an id not noted is no error.
Status forget_begun_turn(LocalStore& store, std::string_view job_id);
// The same inside the caller's write transaction, so that a turn's last
// write and the end of its note commit together.
Status forget_begun_turn(sqlite::Connection& connection, std::string_view job_id);
// Every noted turn, oldest first. A row that does not read fails the list.
Result<std::vector<BegunTurn>> list_begun_turns(LocalStore& store);

}  // namespace zelto::store
