#include "runner/tests/devices/pairing/outside/hostile_relay.hpp"

#include <array>
#include <atomic>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/job.hpp"

namespace zelto::testing {
namespace {

std::string text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

bool HostileRelay::handles(std::string_view op) { return op == "refuse_runner" || op == "stranger_job"; }

json::Value HostileRelay::run(const json::Value& command) {
  const std::string op = text_member(command, "op");
  Result<json::Value> answer = op == "refuse_runner" ? refuse_runner(command) : stranger_job(command);
  if (!answer.ok()) return json::Value(json::Object{{"error", json::Value(answer.error().message())}});
  return std::move(*answer);
}

Result<json::Value> HostileRelay::refuse_runner(const json::Value& command) {
  const std::string runner = text_member(command, "runner");
  if (runner.empty()) return fail("runner is required");
  relay_.script("GET /v1/sync", FakeReply::with_body(410, R"({"error":"gone"})"));
  // Forgotten as the upgrade comes in, after the sign-in before it.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  FakeRelay* relay = &relay_;
  relay_.on_request([armed, relay, runner](const RecordedRequest& request) {
    if (request.method != "GET" || !request.target.starts_with("/v1/sync")) return;
    if (armed->exchange(false)) relay->forget_machine(runner);
  });
  return json::Value(json::Object{});
}

Result<json::Value> HostileRelay::stranger_job(const json::Value& command) {
  const auto file = identity::read_machine_file(data_folder::machine_json_path(text_member(command, "home")));
  if (!file.record) return fail("no machine.json in that data folder");
  const keys::MachineKeys runner = ZELTO_TRY(keys::machine_keys_from_text(file.record->machine_secret));
  const json::Value* job_value = command.find("job");
  if (!job_value) return fail("job is required");
  roster::Job job = ZELTO_TRY(json::from_json<roster::Job>(json::write_compact(*job_value)));
  // Not the identity's account key: the relay never has it.
  std::array<std::uint8_t, 32> own_key{};
  own_key.fill(7);
  if (!stranger_) stranger_.emplace(relay_, own_key, runner.signing_public_key_text(), runner.box_public_key_text());
  job.requested_by = stranger_->id();
  stranger_->put(stranger_->factory().job(job));
  return json::Value(json::Object{{"stranger", json::Value(stranger_->id())}});
}

}  // namespace zelto::testing
