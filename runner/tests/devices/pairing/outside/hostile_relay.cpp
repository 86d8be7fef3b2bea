#include "runner/tests/devices/pairing/outside/hostile_relay.hpp"

#include <array>
#include <atomic>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::testing {
namespace {

std::string text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

bool HostileRelay::handles(std::string_view op) {
  return op == "refuse_runner" || op == "stranger_job" || op == "stranger_result" || op == "list_machine" ||
         op == "keep_blobs" || op == "relist";
}

json::Value HostileRelay::run(const json::Value& command) {
  const std::string op = text_member(command, "op");
  Result<json::Value> answer = op == "refuse_runner" ? refuse_runner(command)
                               : op == "stranger_job" ? stranger_job(command)
                               : op == "stranger_result" ? stranger_result(command)
                               : op == "list_machine" ? list_machine(command)
                               : op == "keep_blobs"   ? Result<json::Value>(keep_blobs())
                                                      : relist(command);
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

Result<PeerDevice*> HostileRelay::stranger(const json::Value& command) {
  if (stranger_) return &*stranger_;
  const auto file = identity::read_machine_file(data_folder::machine_json_path(text_member(command, "home")));
  if (!file.record) return fail("no machine.json in that data folder");
  const keys::MachineKeys runner = ZELTO_TRY(keys::machine_keys_from_text(file.record->machine_secret));
  // Not the identity's account key: the relay never has it.
  std::array<std::uint8_t, 32> own_key{};
  own_key.fill(7);
  stranger_.emplace(relay_, own_key, runner.signing_public_key_text(), runner.box_public_key_text());
  return &*stranger_;
}

Result<json::Value> HostileRelay::stranger_job(const json::Value& command) {
  const json::Value* job_value = command.find("job");
  if (!job_value) return fail("job is required");
  roster::Job job = ZELTO_TRY(json::from_json<roster::Job>(json::write_compact(*job_value)));
  PeerDevice* stranger = ZELTO_TRY(this->stranger(command));
  job.requested_by = stranger->id();
  stranger->put(stranger->factory().job(job));
  return json::Value(json::Object{{"stranger", json::Value(stranger->id())}});
}

Result<json::Value> HostileRelay::stranger_result(const json::Value& command) {
  const json::Value* result_value = command.find("result");
  if (!result_value) return fail("result is required");
  roster::JobResult result = ZELTO_TRY(json::from_json<roster::JobResult>(json::write_compact(*result_value)));
  PeerDevice* stranger = ZELTO_TRY(this->stranger(command));
  stranger->put(stranger->factory().job_result(std::move(result)));
  return json::Value(json::Object{{"stranger", json::Value(stranger->id())}});
}

Result<json::Value> HostileRelay::list_machine(const json::Value& command) {
  const std::string machine = text_member(command, "machine");
  const std::string box = text_member(command, "box");
  if (machine.empty() || box.empty()) return fail("machine and box are required");
  relay_.register_machine(machine, box);
  return json::Value(json::Object{});
}

json::Value HostileRelay::keep_blobs() {
  kept_ = relay_.blobs();
  json::Array kinds;
  for (const roster::BlobIn& blob : kept_) kinds.emplace_back(blob.kind);
  return json::Value(json::Object{{"kinds", json::Value(std::move(kinds))}});
}

Result<json::Value> HostileRelay::relist(const json::Value& command) {
  const std::string kind = text_member(command, "kind");
  if (kind.empty()) return fail("kind is required");
  json::Array ids;
  for (const roster::BlobIn& blob : kept_) {
    if (blob.kind != kind) continue;
    roster::BlobIn again = blob;
    again.id = blob.id + "-again-" + std::to_string(++relisted_);
    ids.emplace_back(again.id);
    relay_.put_blob_in(std::move(again));
  }
  return json::Value(json::Object{{"relisted", json::Value(std::move(ids))}});
}

}  // namespace zelto::testing
