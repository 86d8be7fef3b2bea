/*
 * Builds one fixed job in which only the requester varies, so tests can compare results made from
 * equal inputs.
 */
#include "runner/tests/support/sample_jobs.hpp"

namespace zelto::testing {

roster::Job sample_job(std::string requested_by) {
  roster::Job job;
  job.id = "job-1";
  job.chat_id = "chat-1";
  job.bot_id = "bot-1";
  job.kind = "turn";
  job.trigger_message_id = "msg-1";
  job.requested_by = std::move(requested_by);
  job.hops = 1;
  job.created_at = 1700000000.25;
  return job;
}

}  // namespace zelto::testing
