/*
 * Reads and writes the sent_jobs table, one row per job, with each operation preparing and running
 * its own statement inside the store's with_connection. The two readers share one column list and
 * one row reader and differ only in the clause they append. A statement that cannot be prepared or
 * run returns its error to the caller.
 */
#include "runner/src/state/store/sent_jobs.hpp"

#include "runner/src/state/store/rows.hpp"

namespace zelto::store {

using sqlite::Connection;
using sqlite::Statement;

Status record_sent_job(LocalStore& store, const SentJob& job) {
  return store.with_connection([&](Connection& connection) -> Status {
    Statement insert = ZELTO_TRY(connection.prepare(
        "INSERT OR REPLACE INTO sent_jobs (id, chat_id, bot_id, routine_id, runner_id, sent_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // The bind order must follow the column list above: ?1 is the id and ?6 is sent_at.
    return insert.bind_all(job.id, job.chat_id, job.bot_id, job.routine_id, job.runner_id, job.sent_at).run();
  });
}

Status forget_sent_job(LocalStore& store, std::string_view id) {
  return store.with_connection([&](Connection& connection) -> Status {
    Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM sent_jobs WHERE id = ?1"));
    return remove.bind_all(id).run();
  });
}

namespace {

// read_rows picks columns by position, so a change to this order or count must be made there too.
// Callers append their clause with a leading space.
constexpr std::string_view select_columns = "SELECT id, chat_id, bot_id, routine_id, runner_id, sent_at FROM sent_jobs";

// Gathers rows in the order the statement yields them. The first column that fails to read ends
// the loop with its error, and the jobs gathered so far are dropped.
Result<std::vector<SentJob>> read_rows(Statement& select) {
  std::vector<SentJob> jobs;
  ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
    SentJob job;
    job.id = ZELTO_TRY(row.text(0));
    job.chat_id = ZELTO_TRY(row.text(1));
    job.bot_id = ZELTO_TRY(row.text(2));
    // A NULL routine_id leaves the field empty, which keeps a job without a routine apart from one
    // whose routine id is an empty string.
    if (auto routine = ZELTO_TRY(row.optional_text(3))) job.routine_id = std::string(*routine);
    job.runner_id = ZELTO_TRY(row.text(4));
    job.sent_at = ZELTO_TRY(row.real(5));
    jobs.push_back(std::move(job));
    return ok_status();
  }));
  return jobs;
}

}  // namespace

Result<std::vector<SentJob>> list_sent_jobs(LocalStore& store) {
  return store.with_connection([](Connection& connection) -> Result<std::vector<SentJob>> {
    Statement select = ZELTO_TRY(connection.prepare(std::string(select_columns) + " ORDER BY sent_at"));
    return read_rows(select);
  });
}

Result<std::optional<SentJob>> find_sent_job(LocalStore& store, std::string_view id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<SentJob>> {
    Statement select = ZELTO_TRY(connection.prepare(std::string(select_columns) + " WHERE id = ?1"));
    select.bind_all(id);
    std::vector<SentJob> jobs = ZELTO_TRY(read_rows(select));
    // No row is a successful answer holding nothing, while an error means the lookup itself
    // failed.
    if (jobs.empty()) return std::optional<SentJob>();
    return std::optional<SentJob>(std::move(jobs.front()));
  });
}

}  // namespace zelto::store
