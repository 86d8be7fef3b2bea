/*
 * Writes a Device's turns with one statement that commits by itself, so no transaction is opened:
 * a delete for an empty list, otherwise an upsert that overwrites the whole earlier list.
 */
#include "runner/src/state/store/device_turns.hpp"

#include <vector>

#include "runner/src/state/data_folder/finite_json.hpp"

namespace zelto::store {

using sqlite::Connection;
using sqlite::Statement;

Status write_device_turn(LocalStore& store, std::string_view device_id, std::span<const roster::LiveTurn> turns) {
  if (turns.empty()) {
    return store.with_connection([&](Connection& connection) -> Status {
      Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM device_turns WHERE id = ?1"));
      return remove.bind_all(device_id).run();
    });
  }
  const std::vector<roster::LiveTurn> list(turns.begin(), turns.end());
  // The text is made before the lock is taken, so encoding a long list holds up no other store
  // call.
  const std::string json = ZELTO_TRY(data_folder::finite_json(list));
  return store.with_connection([&](Connection& connection) -> Status {
    Statement upsert = ZELTO_TRY(connection.prepare(
        "INSERT INTO device_turns (id, json) VALUES (?1, ?2)\n"
        "ON CONFLICT(id) DO UPDATE SET json = excluded.json"));
    return upsert.bind_all(device_id, json).run();
  });
}

}  // namespace zelto::store
