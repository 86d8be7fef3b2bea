/*
 * Plays a second Device of the identity, driven by one JSON command at a time. join reads the
 * Runner's machine file, takes the account key and the Runner's public keys from it and builds the
 * peer; commands that act as the peer fail until then. Outgoing commands seal a record and leave
 * it on the relay. Waiting commands poll on the calling thread: take_blobs opens what has arrived
 * and sorts it into jobs, requests and responses, from which each command takes its own.
 */
#include "runner/tests/devices/pairing/outside/peer_commands.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/src/base/base64.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/push/push_sealing.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Does not tell a missing member from one of the wrong type: both give an empty string.
std::string text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member && member->is_string() ? member->as_string() : std::string();
}

// Waits ten seconds when timeout_ms is missing or not an unsigned number. Zero means a single look
// without waiting, since wait_until checks once before it compares the time.
std::chrono::milliseconds timeout_of(const json::Value& command) {
  const json::Value* member = command.find("timeout_ms");
  const std::optional<std::uint64_t> ms = member ? member->as_u64() : std::nullopt;
  return std::chrono::milliseconds(ms.value_or(10'000));
}

template <class T>
json::Value record_value(const T& record) {
  // Takes the long way through text because to_json writes a string while answers are built from
  // values. The parse result is used unchecked, as the text was written just before.
  return *json::parse(json::to_json(record));
}

// Running out of time is an ordinary answer, not an error, so a test can wait for something that
// must not arrive and tell that apart from a failed command.
json::Value timed_out() { return json::Value(json::Object{{"timeout", json::Value(true)}}); }

// Wall-clock seconds since the epoch, for the time stamps inside records. Deadlines use the steady
// Clock instead, so a change of the system time cannot stretch or cut a wait.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Waits for `ready` while taking what arrives; false when the time ran out.
template <class Ready, class Take>
bool wait_until(std::chrono::milliseconds timeout, Take take, Ready ready) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Taking comes before the check, and the check before the deadline, so whatever arrived during
    // the last sleep still counts even when the time has just run out.
    take();
    if (ready()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

json::Value PeerCommands::run(const json::Value& command) {
  const std::string op = text_member(command, "op");
  // Starts as the error for an unknown op and is replaced by the one branch that matches, so an op
  // without a branch needs no handling of its own.
  Result<json::Value> answer = fail("unknown op " + op);
  if (op == "join") answer = join(command);
  if (op == "file" || op == "chat" || op == "job" || op == "job_result" || op == "request" || op == "response") {
    answer = leave_blob(op, command);
  }
  if (op == "republish") {
    // The lambda is called on the spot: ZELTO_TRY returns from the enclosing function on failure,
    // and run itself returns a plain value, so the early return has to land in answer. The offline
    // and machines branches do the same.
    answer = [&]() -> Result<json::Value> {
      PeerDevice* peer = ZELTO_TRY(joined());
      roster::Device device = AppFixture::sample_device(peer->id(), "Laptop");
      device.box_pubkey = peer->keys().box_public_key_text();
      // The fraction is cut off before one is added, so the stamp is later than the present
      // moment: 1000.7 becomes 1001. The id stays that of the joined peer, so this is a newer
      // state of the same machine, not another one.
      device.updated_at = static_cast<std::int64_t>(now_seconds()) + 1;
      peer->put(peer->factory().machine(roster::MachineBlob{device, {}}), false);
      return json::Value(json::Object{});
    }();
  }
  if (op == "await_response") answer = await_response(command);
  if (op == "next_request") answer = next_request(command);
  if (op == "next_job") answer = next_job(command);
  if (op == "pushes") answer = pushes(command);
  if (op == "tunnel_echo") answer = tunnel_echo(command);
  if (op == "offline") {
    answer = [&]() -> Result<json::Value> {
      PeerDevice* peer = ZELTO_TRY(joined());
      // Changes only the presence the relay holds for the peer. peer_ is kept, so later commands
      // can still act as this Device.
      relay_.set_presence(peer->id(), FakeRelay::Presence{json::Value(false)});
      return json::Value(json::Object{});
    }();
  }
  if (op == "machines") {
    answer = [&]() -> Result<json::Value> {
      PeerDevice* peer = ZELTO_TRY(joined());
      json::Array machines;
      for (const roster::MachineBlob& blob : peer->machines()) machines.push_back(record_value(blob));
      return json::Value(json::Object{{"machines", json::Value(std::move(machines))}});
    }();
  }
  if (op == "routes") {
    json::Array routes;
    // Needs no join, because it reads the relay's own record of requests. Each entry is method and
    // target, such as "GET /v1/sync", in recorded order.
    for (const RecordedRequest& request : relay_.requests()) routes.push_back(json::Value(request.method + " " + request.target));
    answer = json::Value(json::Object{{"routes", json::Value(std::move(routes))}});
  }
  if (!answer.ok()) return json::Value(json::Object{{"error", json::Value(answer.error().message())}});
  return std::move(*answer);
}

Result<PeerDevice*> PeerCommands::joined() {
  if (!peer_) return fail("join first");
  // Points into the optional. join refuses to run twice, so the peer is never replaced while such
  // a pointer is in use.
  return &*peer_;
}

Result<json::Value> PeerCommands::join(const json::Value& command) {
  if (peer_) return fail("joined already");
  const auto file = identity::read_machine_file(data_folder::machine_json_path(text_member(command, "home")));
  if (!file.record) return fail("no machine.json in that data folder");
  const keys::MachineKeys runner = ZELTO_TRY(keys::machine_keys_from_text(file.record->machine_secret));
  const keys::SecretKey account = ZELTO_TRY(keys::decode_secret32(file.record->account_dek));
  // The identity's real account key is what makes this peer a true member, unlike HostileRelay's
  // stranger. It has to be copied before the peer is built from it, and it is used again later to
  // seal files and open pushes.
  std::copy(account.bytes().begin(), account.bytes().end(), account_key_.begin());
  peer_.emplace(relay_, account_key_, runner.signing_public_key_text(), runner.box_public_key_text());
  const json::Value* publish = command.find("publish");
  // Only an explicit false keeps the peer unpublished; a missing member or one that is not a
  // boolean still publishes.
  if (!publish || !publish->is_bool() || publish->as_bool()) {
    // Published as every Device publishes itself: its machine blob for all.
    std::string name = text_member(command, "name");
    roster::Device device = AppFixture::sample_device(peer_->id(), name.empty() ? "Laptop" : name);
    device.box_pubkey = peer_->keys().box_public_key_text();
    if (std::string os = text_member(command, "os"); !os.empty()) device.os = std::move(os);
    peer_->put(peer_->factory().machine(roster::MachineBlob{device, {}}), false);
  }
  return json::Value(json::Object{{"peer", json::Value(peer_->id())},
                                  {"box", json::Value(peer_->keys().box_public_key_text())},
                                  {"runner", json::Value(runner.signing_public_key_text())}});
}

Result<json::Value> PeerCommands::leave_blob(const std::string& op, const json::Value& command) {
  PeerDevice* peer = ZELTO_TRY(joined());
  if (op == "file") {
    Base64UrlDecoded plain = decode_base64url(text_member(command, "data"));
    if (!plain.ok()) return fail("data is not base64url");
    // A file is sealed under the account key the identity shares, whereas jobs, requests and
    // responses are built by the peer's factory.
    const sealing::AccountKey key(account_key_);
    const std::vector<std::uint8_t> sealed = ZELTO_TRY(sealing::seal_envelope(key, sealing::kind_file, plain.bytes));
    // The string serves only as a byte container; building it from iterators keeps zero bytes
    // inside the envelope.
    peer->put_file(text_member(command, "id"), std::string(sealed.begin(), sealed.end()));
    return json::Value(json::Object{});
  }
  // Each op names its payload differently; request and response share "body". A missing payload
  // becomes the text null, so a request without a body goes out with a null one.
  const json::Value* member = command.find(op == "chat"         ? "blob"
                                           : op == "job"        ? "job"
                                           : op == "job_result" ? "result"
                                                                : "body");
  const std::string text = member ? json::write_compact(*member) : "null";
  if (op == "chat") {
    peer->put(peer->factory().chat(ZELTO_TRY(chat::read_chat_blob_json(text))), false);
    return json::Value(json::Object{});
  }
  if (op == "job") {
    roster::Job job = ZELTO_TRY(json::from_json<roster::Job>(text));
    job.requested_by = peer->id();
    // Zero counts as not given. A test that needs an old or future job passes its own created_at,
    // which is kept.
    if (job.created_at == 0) job.created_at = now_seconds();
    // Copied first because the job is moved into the factory on the next line.
    const std::string id = job.id;
    peer->put(peer->factory().job(std::move(job)));
    return json::Value(json::Object{{"id", json::Value(id)}});
  }
  if (op == "job_result") {
    peer->put(peer->factory().job_result(ZELTO_TRY(json::from_json<roster::JobResult>(text))));
    return json::Value(json::Object{});
  }
  if (op == "request") {
    // Answers with the id at once instead of waiting for the Runner; the test passes that id to
    // await_response.
    return json::Value(json::Object{{"id", json::Value(ask_runner(text_member(command, "verb"), *json::parse(text)))}});
  }
  // Answers a request the Runner sent, under the request_id the test got from next_request. The
  // error is set only when the command has a string there, and the body is sent along either way.
  roster::Response response{text_member(command, "request_id"), *json::parse(text), std::nullopt};
  if (const json::Value* error = command.find("error"); error && error->is_string()) {
    response.error = error->as_string();
  }
  peer->put(peer->factory().response(response));
  return json::Value(json::Object{});
}

// Uses peer_ without checking it, so callers must have passed joined() first. The random id ties
// the later response to this request.
std::string PeerCommands::ask_runner(std::string verb, json::Value body) {
  roster::Request request;
  request.id = "req-" + random_uuid();
  request.verb = std::move(verb);
  request.requested_by = peer_->id();
  request.body = std::move(body);
  request.created_at = now_seconds();
  std::string id = request.id;
  peer_->put(peer_->factory().request(std::move(request)));
  return id;
}

// Sorts everything waiting for the peer, not just what the current command wants, so a job that
// arrives during await_response is kept for the next next_job. Blobs that do not decode, do not
// open with the peer's keys or are of another kind are dropped without an error.
void PeerCommands::take_blobs() {
  for (const roster::BlobIn& blob : relay_.take_blobs_for(peer_->id())) {
    const Base64UrlDecoded bytes = decode_base64url(blob.ciphertext);
    if (!bytes.ok()) continue;
    if (blob.kind == sealing::kind_job) {
      if (auto job = sealing::unseal_job(peer_->keys(), bytes.bytes); job.ok()) jobs_.push_back(std::move(*job));
    } else if (blob.kind == sealing::kind_request) {
      if (auto request = sealing::unseal_request(peer_->keys(), bytes.bytes); request.ok()) {
        requests_.push_back(std::move(*request));
      }
    } else if (blob.kind == sealing::kind_response) {
      if (auto response = sealing::unseal_response(peer_->keys(), bytes.bytes); response.ok()) {
        // A second response to the same request replaces the first if that one has not been taken
        // yet.
        responses_.insert_or_assign(response->request_id, std::move(*response));
      }
    }
  }
}

Result<json::Value> PeerCommands::await_response(const json::Value& command) {
  ZELTO_TRY(joined());
  const std::string id = text_member(command, "id");
  // Responses to other requests stay in the map while this one is awaited, so a test may ask
  // several things and collect the answers in any order.
  if (!wait_until(timeout_of(command), [&] { take_blobs(); }, [&] { return responses_.contains(id); })) {
    return timed_out();
  }
  roster::Response response = std::move(responses_.at(id));
  // A response is handed out once; waiting for the same id again needs a new response to arrive.
  responses_.erase(id);
  return json::Value(json::Object{{"response", record_value(response)}});
}

Result<json::Value> PeerCommands::next_request(const json::Value& command) {
  ZELTO_TRY(joined());
  if (!wait_until(timeout_of(command), [&] { take_blobs(); }, [&] { return !requests_.empty(); })) return timed_out();
  // Hands out the oldest request and leaves the rest queued, so a burst is read by repeating the
  // command.
  roster::Request request = std::move(requests_.front());
  requests_.pop_front();
  return json::Value(json::Object{{"request", record_value(request)}});
}

Result<json::Value> PeerCommands::next_job(const json::Value& command) {
  ZELTO_TRY(joined());
  // Answers without delay when a job was already queued during an earlier wait for something else.
  if (!wait_until(timeout_of(command), [&] { take_blobs(); }, [&] { return !jobs_.empty(); })) return timed_out();
  roster::Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return json::Value(json::Object{{"job", record_value(job)}});
}

Result<json::Value> PeerCommands::pushes(const json::Value& command) {
  ZELTO_TRY(joined());
  const json::Value* count_member = command.find("count");
  const std::size_t count = count_member && count_member->as_u64() ? *count_member->as_u64() : 1;
  // Nothing is taken while waiting, because pushes are read straight from the relay and not from
  // the peer's blobs. count is a total rather than a number of new ones: this command removes
  // nothing, so after one push has been seen, waiting for the next takes count 2.
  if (!wait_until(timeout_of(command), [] {}, [&] { return relay_.pushes().size() >= count; })) return timed_out();
  json::Array notices;
  for (const std::string& text : relay_.pushes()) {
    const Base64UrlDecoded sealed = decode_base64url(text);
    if (!sealed.ok()) return fail("a push that is not base64url");
    // Opened with the shared account key, not with the peer's own key pair. One push that does not
    // open fails the whole command, and the notices read before it are not returned.
    const chat::PushNotice notice = ZELTO_TRY(push::open_push_notice(account_key_, sealed.bytes));
    notices.push_back(record_value(notice));
  }
  return json::Value(json::Object{{"notices", json::Value(std::move(notices))}});
}

}  // namespace zelto::testing

