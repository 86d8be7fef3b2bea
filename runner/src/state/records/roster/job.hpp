// A job asks a Runner to run one turn of one bot in one chat. A job for a
// bot on another Runner is signed over its signing text, sealed to that
// Runner's machine and sent as a relay blob of kind "job"; the Runner that
// ran the turn answers with a JobResult, and a Device that wants a running
// job stopped sends a JobCancel. A job may carry the outcome of a routine's
// pre-run check and, on the first turn of a bot made from a marketplace
// template, the template's set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

// The outcome of a routine's check for one run. With `error` the turn starts
// from the error and ignores `found`.
struct CheckReport {
  std::string found;
  std::optional<std::string> error;

  friend bool operator==(const CheckReport&, const CheckReport&) = default;
};

// One marketplace plugin that a template names, as the index lists it.
struct SetupPlugin {
  std::string id;
  std::string name;
  std::string description;

  friend bool operator==(const SetupPlugin&, const SetupPlugin&) = default;
};

// What a bot made from a marketplace bot template sets up on its first turn.
struct TemplateSetup {
  // The template's name (the JSON key is `template`).
  std::string template_name;
  // The template's plugins that the index lists, in the template's order.
  std::vector<SetupPlugin> plugins;
  // The names of the routines added for the bot from the template.
  std::vector<std::string> routines;
  // Facts for the bot to save in its memory, word for word.
  std::vector<std::string> memory;

  friend bool operator==(const TemplateSetup&, const TemplateSetup&) = default;
};

// Why a job's turn runs. The reader takes any text.
inline constexpr std::string_view job_kind_turn = "turn";
inline constexpr std::string_view job_kind_room_turn = "room_turn";
inline constexpr std::string_view job_kind_message = "message";
inline constexpr std::string_view job_kind_routine = "routine";
inline constexpr std::string_view job_kind_command = "command";

struct Job {
  // "job-" and a random version-4 UUID, 40 characters, when made here.
  std::string id;
  std::string chat_id;
  std::string bot_id;
  // One of the job_kind_* texts for jobs this Runner makes.
  std::string kind;
  // The message that asked for the turn; empty for a routine run.
  std::string trigger_message_id;
  std::optional<std::string> routine_id;
  // When present, the routine run starts from it instead of running the
  // check itself.
  std::optional<CheckReport> check;
  // The Device that made the job: the URL-safe base64 text without padding
  // of its Ed25519 public signing key, or empty when it has no machine
  // record. The signature is checked against it and the JobResult goes to it.
  std::string requested_by;
  // For a message from one bot to another: the sending bot.
  std::optional<std::string> from_bot_id;
  // How many times bots have passed this exchange on without the user.
  std::uint32_t hops = 0;
  // The group-chat round, from 1; 0 outside group rounds.
  std::uint32_t round = 0;
  // The group exchange is in its last round.
  bool is_winding_down = false;
  // On the first job of a bot made from a marketplace bot template.
  std::optional<TemplateSetup> setup;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;
  // The Ed25519 signature of `requested_by` over the signing text, URL-safe
  // base64 without padding (86 characters). Kept as read: the verifier says
  // what is wrong with it.
  std::optional<std::string> signature;

  friend bool operator==(const Job&, const Job&) = default;
};

// The words of a turn's end. The waiting Device takes any other text as a
// failed turn.
inline constexpr std::string_view job_outcome_sent = "sent";
inline constexpr std::string_view job_outcome_pass = "pass";
inline constexpr std::string_view job_outcome_error = "error";

struct JobResult {
  std::string job_id;
  std::string chat_id;
  std::string bot_id;
  std::string outcome;
  // Why a job that failed did not start on its Runner, for the user who
  // asked; left out otherwise. A reader that does not know it skips it.
  std::optional<std::string> error;
  // The Ed25519 signature of the Runner the job went to over the result's
  // signing text, URL-safe base64 without padding. A sealed box says
  // nothing of its sender, so only this tells the result from one the relay
  // made; a reader that does not know it skips it.
  std::optional<std::string> signature;

  friend bool operator==(const JobResult&, const JobResult&) = default;
};

struct JobCancel {
  std::string job_id;

  friend bool operator==(const JobCancel&, const JobCancel&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// No field is required: `{}` reads as an empty `found`.
template <>
inline constexpr auto fields<roster::CheckReport> = record("CheckReport",
    field("found", &roster::CheckReport::found, defaulted),
    field("error", &roster::CheckReport::error, omit_when_absent));
template <>
inline constexpr auto fields<roster::SetupPlugin> = record("SetupPlugin",
    field("id", &roster::SetupPlugin::id),
    field("name", &roster::SetupPlugin::name),
    field("description", &roster::SetupPlugin::description, defaulted));
// The lists read missing as empty and are always written.
template <>
inline constexpr auto fields<roster::TemplateSetup> = record("TemplateSetup",
    field("template", &roster::TemplateSetup::template_name),
    field("plugins", &roster::TemplateSetup::plugins, defaulted),
    field("routines", &roster::TemplateSetup::routines, defaulted),
    field("memory", &roster::TemplateSetup::memory, defaulted));
// This order fixes the text, and so the signing text, and the array form,
// which needs positions 0 to 4, 7 and 13. The five optional members are left
// out when absent and read null as absent.
template <>
inline constexpr auto fields<roster::Job> = record("Job",
    field("id", &roster::Job::id),
    field("chat_id", &roster::Job::chat_id),
    field("bot_id", &roster::Job::bot_id),
    field("kind", &roster::Job::kind),
    field("trigger_message_id", &roster::Job::trigger_message_id),
    field("routine_id", &roster::Job::routine_id, omit_when_absent),
    field("check", &roster::Job::check, omit_when_absent),
    field("requested_by", &roster::Job::requested_by),
    field("from_bot_id", &roster::Job::from_bot_id, omit_when_absent),
    field("hops", &roster::Job::hops, defaulted),
    field("round", &roster::Job::round, defaulted),
    field("is_winding_down", &roster::Job::is_winding_down, defaulted),
    field("setup", &roster::Job::setup, omit_when_absent),
    field("created_at", &roster::Job::created_at),
    field("signature", &roster::Job::signature, omit_when_absent));
template <>
inline constexpr auto fields<roster::JobResult> = record("JobResult",
    field("job_id", &roster::JobResult::job_id),
    field("chat_id", &roster::JobResult::chat_id),
    field("bot_id", &roster::JobResult::bot_id),
    field("outcome", &roster::JobResult::outcome),
    field("error", &roster::JobResult::error, omit_when_absent),
    field("signature", &roster::JobResult::signature, omit_when_absent));
template <>
inline constexpr auto fields<roster::JobCancel> =
    record("JobCancel", field("job_id", &roster::JobCancel::job_id));
}  // namespace zelto::json

namespace zelto::roster {

// The member's place in declaration order (0 to 14), nullopt for a name the
// reader skips. Names are compared byte for byte; there are no aliases.
constexpr std::optional<std::size_t> match_job_field(std::string_view name) {
  return json::match_field<Job>(name);
}

// Compact text, members in declaration order, embedded records by their own
// rules: the plaintext sealed into blobs. Writing cannot fail.
void write_job_json(std::string& out, const Job& job);
std::string job_json(const Job& job);
void write_check_report_json(std::string& out, const CheckReport& report);
std::string check_report_json(const CheckReport& report);
void write_template_setup_json(std::string& out, const TemplateSetup& setup);
std::string template_setup_json(const TemplateSetup& setup);
void write_setup_plugin_json(std::string& out, const SetupPlugin& plugin);
std::string setup_plugin_json(const SetupPlugin& plugin);
void write_job_result_json(std::string& out, const JobResult& result);
std::string job_result_json(const JobResult& result);
void write_job_cancel_json(std::string& out, const JobCancel& cancel);
std::string job_cancel_json(const JobCancel& cancel);

// An object, or an array of the members in declaration order; the JSON
// reader's error otherwise.
Result<Job> read_job_json(std::string_view text);
Result<CheckReport> read_check_report_json(std::string_view text);
// null is no report.
Result<std::optional<CheckReport>> read_optional_check_report_json(std::string_view text);
Result<TemplateSetup> read_template_setup_json(std::string_view text);
Result<SetupPlugin> read_setup_plugin_json(std::string_view text);
Result<JobResult> read_job_result_json(std::string_view text);
Result<JobCancel> read_job_cancel_json(std::string_view text);

// The bytes a job is signed over: its compact text written from a copy
// whose `signature` is absent (left out, not empty). A verifier rebuilds
// them from the job it has read, so members the reader skips are not
// covered, and the order, spacing and escapes of the received text do not
// matter.
std::string job_signing_bytes(const Job& job);
// The same for a job result: its compact text without `signature`.
std::string job_result_signing_bytes(const JobResult& result);

// Whether a result's outcome is a turn that ended well ("sent" or "pass").
bool is_successful_job_outcome(std::string_view outcome);

// The template's plugins as the marketplace index lists them: for each id
// in the template's order, the first entry whose `id` equals it exactly;
// ids the index lacks are skipped, an id listed twice gives two entries.
// `Entry` is any index entry with `id`, `name` and `description` texts.
template <class Entry>
std::vector<SetupPlugin> collect_setup_plugins(std::span<const std::string> template_plugin_ids,
                                               std::span<const Entry> index_plugins) {
  std::vector<SetupPlugin> out;
  for (const std::string& id : template_plugin_ids) {
    for (const Entry& entry : index_plugins) {
      if (entry.id != id) continue;
      out.push_back(SetupPlugin{std::string(entry.id), std::string(entry.name), std::string(entry.description)});
      break;
    }
  }
  return out;
}

}  // namespace zelto::roster
