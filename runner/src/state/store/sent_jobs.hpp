// The jobs this Device sent to bots on other Runners and still expects a
// result for, kept so that a restart can wait for them again. Each
// operation is one statement that commits by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::store {

struct SentJob {
  std::string id;  // the job's id
  std::string chat_id;
  std::string bot_id;
  std::optional<std::string> routine_id;  // present when a routine started the job
  std::string runner_id;                  // the Runner the job went to
  double sent_at = 0;                     // seconds since the Unix epoch

  friend bool operator==(const SentJob&, const SentJob&) = default;
};

// Keeps the job; a job id already kept is replaced whole.
Status record_sent_job(LocalStore& store, const SentJob& job);
// Forgets the job; an id not kept is no error.
Status forget_sent_job(LocalStore& store, std::string_view id);
// Every kept job, oldest sent_at first. Column types are checked, never
// converted: a row that does not read fails the whole list.
Result<std::vector<SentJob>> list_sent_jobs(LocalStore& store);
// The kept job with this id; none when it is not kept.
Result<std::optional<SentJob>> find_sent_job(LocalStore& store, std::string_view id);

}  // namespace zelto::store
