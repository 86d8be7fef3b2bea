/*
 * Implements test doubles that compute their answers from their inputs or from values a test has
 * set, and keep a record of what they were asked. Key and signature results are plain SHA-256
 * digests, so a test can work out the expected value itself. The sealer puts both of its entry
 * points through one recording step, which also applies the failures a test has queued. Recorded
 * lists sit behind a mutex and are handed out as copies, so a test can read them while App code is
 * still adding to them. The turn runner takes its scripted body out under the lock and runs it
 * after the lock is released.
 */
#include "runner/tests/support/app_fakes.hpp"

#include "base/src/base/base64.hpp"
#include "base/src/base/sha256.hpp"

#include <cstdio>

namespace zelto::testing {

namespace {

// The label comes straight before the secret with nothing between, so "sign:" and "box:" turn one
// secret into two different keys.
std::string hashed_key(std::string_view label, std::string_view secret) {
  const auto digest = sha256(std::string(label) + std::string(secret));
  return encode_base64url(digest);
}

constexpr std::string_view two_model_catalog_text = R"({
  "version": 1,
  "updated": "2026-01-01T00:00:00Z",
  "models": [
    {"provider": "deepseek", "id": "deepseek-test", "name": "DeepSeek Test", "context_window": 64000,
     "max_output": 8000, "reasoning": true, "images": true,
     "rates": {"input": 1, "output": 2, "cache_read": 0.1, "cache_write": 0},
     "thinking": "adaptive", "levels": ["off", "low", "high"]},
    {"provider": "anthropic", "id": "claude-test", "name": "Claude Test", "context_window": 200000,
     "max_output": 16000, "rates": {"input": 3, "output": 15, "cache_read": 0.3, "cache_write": 3.75},
     "thinking": "budget"}
  ],
  "review": {"deepseek": "deepseek-test", "anthropic": "claude-test"}
})";

}  // namespace

std::string FakeKeyVault::device_id_for(std::string_view machine_secret) {
  return hashed_key("sign:", machine_secret);
}

std::string FakeKeyVault::box_key_for(std::string_view machine_secret) { return hashed_key("box:", machine_secret); }

// Only the vault's own methods check for the "bad" prefix; the static device_id_for hashes such a
// secret like any other.
Result<std::string> FakeKeyVault::device_id(const identity::MachineFile& machine) const {
  if (machine.machine_secret.starts_with("bad")) return fail("expected 32 bytes");
  return device_id_for(machine.machine_secret);
}

Result<std::string> FakeKeyVault::box_public_key(const identity::MachineFile& machine) const {
  if (machine.machine_secret.starts_with("bad")) return fail("expected 32 bytes");
  return box_key_for(machine.machine_secret);
}

Result<std::vector<std::uint8_t>> FakeKeyVault::sign(const identity::MachineFile& machine,
                                                     std::string_view message) const {
  if (machine.machine_secret.starts_with("bad")) return fail("expected 32 bytes");
  // Machine secret and message both enter the digest, so changing either changes the signature.
  // The 32-byte digest is written twice, which gives 64 bytes.
  const auto digest = sha256(machine.machine_secret + "|" + std::string(message));
  std::vector<std::uint8_t> signature(digest.begin(), digest.end());
  signature.insert(signature.end(), digest.begin(), digest.end());
  return signature;
}

Result<std::vector<std::uint8_t>> FakeSealer::record(SealCall call) const {
  // Built before the call is moved into the list, since the move may empty its strings.
  std::string sealed = "sealed:" + call.associated_data + ":" + call.plaintext;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // The call is already recorded here, so calls() includes failed ones: after fail_next(2), three
  // calls give two errors and one sealed text, and calls() holds three entries.
  if (failures_.load() > 0) {
    --failures_;
    return fail("encryption failed");
  }
  return std::vector<std::uint8_t>(sealed.begin(), sealed.end());
}

Result<std::vector<std::uint8_t>> FakeSealer::seal_envelope(const identity::AccountKey& key,
                                                            std::string_view associated_data,
                                                            std::string_view plaintext) const {
  return record(SealCall{std::string(associated_data), std::string(plaintext), encode_base64url(key)});
}

Result<std::vector<std::uint8_t>> FakeSealer::seal_box(std::string_view recipient_box_pubkey,
                                                       std::string_view plaintext) const {
  // The fixed "box" takes the place of associated data, so calls_for("box") finds these calls and
  // the plaintext "hi" seals to "sealed:box:hi".
  return record(SealCall{"box", std::string(plaintext), std::string(recipient_box_pubkey)});
}

std::vector<SealCall> FakeSealer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<SealCall> FakeSealer::calls_for(std::string_view associated_data) const {
  std::vector<SealCall> matching;
  // calls() takes the lock and returns a copy. Moving entries out of that copy leaves the record
  // whole, and locking mutex_ here as well would deadlock.
  for (auto& call : calls()) {
    if (call.associated_data == associated_data) matching.push_back(std::move(call));
  }
  return matching;
}

FakeRelayClient::FakeRelayClient() {
  // Transfers on the real clock: a test loop's manual clock jumps while it
  // waits for a server thread.
  auto built = relay::RelayClientState::create(
      [] { return relay::build_relay_http_client(http::HttpClientOptions{.clock = &system_clock()}); });
  if (!built.ok()) std::abort();
  state = std::move(*built);
}

Task<Result<std::int64_t>> FakeRelayClient::fetch_relay_protocol(std::string, CancellationToken) {
  co_return protocol;
}

std::shared_ptr<const models::Catalog> two_model_catalog() {
  // Parsed once, at the first call, and shared by every later caller. A text that does not parse
  // ends the process with the parse error on stderr.
  static const auto catalog = [] {
    auto parsed = models::parse_catalog(two_model_catalog_text, {});
    if (!parsed.ok()) {
      std::fprintf(stderr, "two_model_catalog: %s\n", parsed.error().full_text().c_str());
      std::abort();
    }
    return std::make_shared<const models::Catalog>(std::move(*parsed));
  }();
  return catalog;
}

void FakeCatalogSource::configure(const app::AppEnvironment& environment) {
  // An unset variable compares unequal to "0", so updates are on then too.
  updates_ = environment.variable("ZELTO_MODELS_FETCH") != "0";
}

Task<Result<bool>> FakeCatalogSource::refresh(bool) {
  // Counted before the error check, so failed refreshes count as well. A successful one reports
  // false.
  ++refreshes;
  if (refresh_error) co_return fail(*refresh_error);
  co_return false;
}

std::vector<roster::PluginStatus> FakePlugins::plugin_statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

void FakePlugins::set_statuses(std::vector<roster::PluginStatus> statuses) {
  std::lock_guard lock(mutex_);
  statuses_ = std::move(statuses);
}

Task<jobs::JobOutcome> FakeTurnRunner::run_turn(std::shared_ptr<app::App> app, roster::Job job,
                                               CancellationToken cancel) {
  // The body is copied so that it stays alive in this coroutine for the whole turn, even if
  // set_turn_body replaces it meanwhile. The lock ends before the co_await, so the body may itself
  // call jobs() or steered(). A job is recorded even when no body is set.
  TurnBody body;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
    body = body_;
  }
  if (!body) co_return jobs::JobOutcome::error;
  co_return co_await body(std::move(app), std::move(job), std::move(cancel));
}

void FakeTurnRunner::steer_running_turn(app::App&, const chat::Message& message) {
  std::lock_guard lock(mutex_);
  steered_.push_back(message);
}

void FakeTurnRunner::set_turn_body(TurnBody body) {
  std::lock_guard lock(mutex_);
  body_ = std::move(body);
}

std::vector<roster::Job> FakeTurnRunner::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::vector<chat::Message> FakeTurnRunner::steered() const {
  std::lock_guard lock(mutex_);
  return steered_;
}

}  // namespace zelto::testing
