/*
 * Stores script values as JSON text in codemode_store, one row for a chat, bot and key. Writing
 * encodes the values first, then applies deletes and sets in one transaction; loading parses each
 * text only as a check and hands back the text itself. Two more functions drop rows by bot, and
 * StoreCodemodeValueRows passes its calls on to the free functions with its own store_.
 */
#include "runner/src/state/store/codemode_values.hpp"

#include <unordered_set>

#include "base/src/json/parse.hpp"
#include "base/src/json/writer.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"
#include "runner/src/state/store/rows.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// The writer counts numbers JSON can't hold, such as NaN or infinity, as it writes, so the check
// has to follow write_value. One such number anywhere inside the value fails the whole of it.
Result<std::string> finite_value_json(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  writer.write_value(value);
  if (writer.non_finite_numbers() != 0) return fail(std::string(data_folder::non_finite_number_text));
  return out;
}

}  // namespace

Result<codemode::StoredValues> load_codemode_values(LocalStore& store, std::string_view chat_id,
                                                    std::string_view bot_id) {
  return store.with_connection([&](Connection& connection) -> Result<codemode::StoredValues> {
    Statement select =
        ZELTO_TRY(connection.prepare("SELECT key, json FROM codemode_store WHERE chat_id = ?1 AND bot_id = ?2"));
    select.bind_all(chat_id, bot_id);
    codemode::StoredValues values;
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      // A key that isn't text fails the whole load, while a bad json column only skips its row, so
      // one damaged value doesn't hide the others.
      std::string key(ZELTO_TRY(row.text(0)));
      Result<std::string_view> text = row.text(1);
      if (!text.ok()) return ok_status();  // not text, so not JSON
      if (!json::parse(*text).ok()) return ok_status();
      values.insert_or_assign(std::move(key), std::string(*text));
      return ok_status();
    }));
    return values;
  });
}

Status write_codemode_values(LocalStore& store, std::string_view chat_id, std::string_view bot_id,
                             const codemode::StoreWrites& writes) {
  // Holds pointers to the keys in writes.sets, which outlives the transaction below, to save
  // copying them. Encoding before the transaction means a value that can't be encoded returns with
  // no delete or set applied.
  std::vector<std::pair<const std::string*, std::string>> sets;
  sets.reserve(writes.sets.size());
  for (const auto& [key, value] : writes.sets) {
    Result<std::string> json = finite_value_json(value);
    if (!json.ok()) return std::move(json).error().context("not storing script value " + key);
    sets.emplace_back(&key, std::move(*json));
  }
  return store.write_transaction([&](Connection& connection) -> Status {
    // Deletes run before sets, so a key present in both ends up stored with its new value.
    for (const std::string& key : writes.deletes) {
      Statement remove = ZELTO_TRY(
          connection.prepare("DELETE FROM codemode_store WHERE chat_id = ?1 AND bot_id = ?2 AND key = ?3"));
      ZELTO_TRY_STATUS(remove.bind_all(chat_id, bot_id, key).run());
    }
    for (const auto& [key, json] : sets) {
      Statement upsert = ZELTO_TRY(connection.prepare(
          "INSERT INTO codemode_store (chat_id, bot_id, key, json) VALUES (?1, ?2, ?3, ?4)\n"
          "ON CONFLICT(chat_id, bot_id, key) DO UPDATE SET json = excluded.json"));
      ZELTO_TRY_STATUS(upsert.bind_all(chat_id, bot_id, *key, json).run());
    }
    return ok_status();
  });
}

Status forget_codemode_values_except(LocalStore& store, std::span<const std::string> bot_ids) {
  // Views into bot_ids, so no id is copied. An empty list keeps nothing, and the rows of every
  // stored bot go.
  const std::unordered_set<std::string_view> kept(bot_ids.begin(), bot_ids.end());
  return store.with_connection([&](Connection& connection) -> Status {
    // The ids are copied out and the SELECT runs to its end before the first DELETE, so the table
    // isn't changed under a running read.
    std::vector<std::string> stored;
    Statement select = ZELTO_TRY(connection.prepare("SELECT DISTINCT bot_id FROM codemode_store"));
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      stored.emplace_back(ZELTO_TRY(row.text(0)));
      return ok_status();
    }));
    for (const std::string& bot_id : stored) {
      if (kept.contains(bot_id)) continue;
      Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM codemode_store WHERE bot_id = ?1"));
      ZELTO_TRY_STATUS(remove.bind_all(bot_id).run());
    }
    return ok_status();
  });
}

Status forget_codemode_values_of_bot(LocalStore& store, std::string_view bot_id) {
  return store.with_connection([&](Connection& connection) -> Status {
    Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM codemode_store WHERE bot_id = ?1"));
    return remove.bind_all(bot_id).run();
  });
}

Result<std::vector<std::pair<std::string, std::string>>> StoreCodemodeValueRows::load_codemode_values(
    std::string_view chat_id, std::string_view bot_id) {
  // The store:: is needed: the bare name would find this member, which hides the free function.
  codemode::StoredValues values = ZELTO_TRY(store::load_codemode_values(*store_, chat_id, bot_id));
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(values.size());
  // The map's keys are const, so key is copied while json is moved out of the local values.
  for (auto& [key, json] : values) pairs.emplace_back(key, std::move(json));
  return pairs;
}

Status StoreCodemodeValueRows::write_codemode_values(std::string_view chat_id, std::string_view bot_id,
                                                     const codemode::StoreWrites& writes) {
  return store::write_codemode_values(*store_, chat_id, bot_id, writes);
}

}  // namespace zelto::store
