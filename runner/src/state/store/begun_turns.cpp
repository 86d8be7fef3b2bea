/*
 * Keeps the noted turns as rows of begun_turns, keyed by job id: written when a turn begins,
 * deleted by that id and listed by begun_at. Both writes go through the store's write_transaction,
 * while the list reads through with_connection.
 */
#include "runner/src/state/store/begun_turns.hpp"

#include "runner/src/state/store/rows.hpp"

namespace zelto::store {

using sqlite::Connection;
using sqlite::Statement;

// Both writes are transactions, so a store that refuses writes refuses
// them as it does a message's.
Status record_begun_turn(LocalStore& store, const BegunTurn& turn) {
  return store.write_transaction([&](Connection& connection) -> Status {
    Statement insert = ZELTO_TRY(connection.prepare(
        "INSERT OR REPLACE INTO begun_turns (job_id, chat_id, bot_id, begun_at) VALUES (?1, ?2, ?3, ?4)"));
    return insert.bind_all(turn.job_id, turn.chat_id, turn.bot_id, turn.begun_at).run();
  });
}

Status forget_begun_turn(LocalStore& store, std::string_view job_id) {
  // The Connection argument picks the overload below, so both ways of forgetting run the same
  // DELETE.
  return store.write_transaction([&](Connection& connection) { return forget_begun_turn(connection, job_id); });
}

Status forget_begun_turn(Connection& connection, std::string_view job_id) {
  Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM begun_turns WHERE job_id = ?1"));
  return remove.bind_all(job_id).run();
}

Result<std::vector<BegunTurn>> list_begun_turns(LocalStore& store) {
  return store.with_connection([](Connection& connection) -> Result<std::vector<BegunTurn>> {
    // job_id breaks ties, so turns "b" and "a" both begun at 5.0 list as "a", "b" on each call.
    Statement select = ZELTO_TRY(
        connection.prepare("SELECT job_id, chat_id, bot_id, begun_at FROM begun_turns ORDER BY begun_at, job_id"));
    std::vector<BegunTurn> turns;
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      BegunTurn turn;
      // text() gives a view of the current row; assigning it to the std::string copies it before
      // the next step.
      turn.job_id = ZELTO_TRY(row.text(0));
      turn.chat_id = ZELTO_TRY(row.text(1));
      turn.bot_id = ZELTO_TRY(row.text(2));
      turn.begun_at = ZELTO_TRY(row.real(3));
      turns.push_back(std::move(turn));
      return ok_status();
    }));
    return turns;
  });
}

}  // namespace zelto::store
