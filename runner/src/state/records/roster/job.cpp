/*
 * Converts jobs, their results, cancels and embedded records to and from JSON, and builds the
 * bytes that signatures cover. Signing bytes come from the same field tables as the sent text, so
 * a change to a table changes both.
 */
#include "runner/src/state/records/roster/job.hpp"

#include <utility>

namespace zelto::roster {

void write_job_json(std::string& out, const Job& job) { json::append_json(out, job); }

std::string job_json(const Job& job) { return json::to_json(job); }

void write_check_report_json(std::string& out, const CheckReport& report) { json::append_json(out, report); }

std::string check_report_json(const CheckReport& report) { return json::to_json(report); }

void write_template_setup_json(std::string& out, const TemplateSetup& setup) { json::append_json(out, setup); }

std::string template_setup_json(const TemplateSetup& setup) { return json::to_json(setup); }

void write_setup_plugin_json(std::string& out, const SetupPlugin& plugin) { json::append_json(out, plugin); }

std::string setup_plugin_json(const SetupPlugin& plugin) { return json::to_json(plugin); }

void write_job_result_json(std::string& out, const JobResult& result) { json::append_json(out, result); }

std::string job_result_json(const JobResult& result) { return json::to_json(result); }

void write_job_cancel_json(std::string& out, const JobCancel& cancel) { json::append_json(out, cancel); }

std::string job_cancel_json(const JobCancel& cancel) { return json::to_json(cancel); }

Result<Job> read_job_json(std::string_view text) { return json::from_json<Job>(text); }

Result<CheckReport> read_check_report_json(std::string_view text) { return json::from_json<CheckReport>(text); }

// Three outcomes: an error for text that does not read, an empty optional for null, otherwise a
// report.
Result<std::optional<CheckReport>> read_optional_check_report_json(std::string_view text) {
  return json::from_json<std::optional<CheckReport>>(text);
}

Result<TemplateSetup> read_template_setup_json(std::string_view text) {
  return json::from_json<TemplateSetup>(text);
}

Result<SetupPlugin> read_setup_plugin_json(std::string_view text) { return json::from_json<SetupPlugin>(text); }

Result<JobResult> read_job_result_json(std::string_view text) { return json::from_json<JobResult>(text); }

Result<JobCancel> read_job_cancel_json(std::string_view text) { return json::from_json<JobCancel>(text); }

std::string job_signing_bytes(const Job& job) {
  Job unsigned_job = job;
  // The signer has no signature yet and the verifier has one; clearing it in a copy gives both the
  // same bytes and leaves the caller's job whole.
  unsigned_job.signature.reset();
  // Defaults are written out: a job read without `hops` gives "hops":0 here. A newly written
  // member breaks verification on a Runner that skips it, since its rebuilt text lacks it.
  return json::to_json(unsigned_job);
}

std::string job_result_signing_bytes(const JobResult& result) {
  JobResult unsigned_result = result;
  // Only the signature goes; an `error` that is present stays in the text and is covered.
  unsigned_result.signature.reset();
  return json::to_json(unsigned_result);
}

bool is_successful_job_outcome(std::string_view outcome) {
  // Exact comparison: "error", "Sent" and an empty text all count as failed.
  return outcome == job_outcome_sent || outcome == job_outcome_pass;
}

}  // namespace zelto::roster
