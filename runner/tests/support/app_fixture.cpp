/*
 * Builds an App on a temporary folder with fake services and gives tests handles to steer and
 * inspect it. Opening goes through make_options, which creates the fakes, notes their addresses
 * and moves their ownership into the App's options; the fixture then holds the App and one event
 * subscription. The environment and LAN address live in shared objects that the App reads through
 * callbacks, so a test can change them while the App is open. Calls that go through app() need an
 * open App and abort the process without one. The event methods drain the same subscription, so an
 * event taken by one is gone for the other.
 */
#include "runner/tests/support/app_fixture.hpp"

#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/machine_description.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/identity/key_bindings.hpp"

namespace zelto::testing {

identity::MachineDescription AppFixture::test_machine_description() {
  return identity::MachineDescription{"Test Machine", "linux", "Debian GNU/Linux 12 (bookworm)", "Test Model"};
}

identity::AccountKey AppFixture::test_account_key() {
  identity::AccountKey key;
  key.fill(0x11);
  return key;
}

// Delegates first, so the environment objects and the preset machine description exist before the
// App opens.
AppFixture::AppFixture(app::AppRole role) : AppFixture(Unopened{}) { open(role); }

AppFixture::AppFixture(Unopened)
    : variables_(std::make_shared<std::map<std::string, std::optional<std::string>>>()),
      lan_address_(std::make_shared<std::optional<app::Ipv4Address>>()) {
  identity::preset_machine_description(test_machine_description());
}

AppFixture::~AppFixture() { close(); }

app::AppOptions AppFixture::make_options(app::AppRole role, bool keep_fakes) {
  app::AppOptions options;
  options.role = role;
  // The App gets a pointer to the fixture's own clock, so an App kept through shared_app() or
  // open_beside() must be gone before the fixture is.
  options.clock = &clock_;
  // Captures the shared pointer, not the map's content, so a later set_variable shows at the next
  // read.
  options.environment.variable = [variables = variables_](const char* name) -> std::optional<std::string> {
    const auto found = variables->find(name);
    if (found == variables->end()) return std::nullopt;
    return found->second;
  };
  options.environment.lan_address = [address = lan_address_] { return *address; };
  auto key_vault = std::make_unique<FakeKeyVault>();
  auto sealer = std::make_unique<FakeSealer>();
  auto relay = std::make_unique<FakeRelayClient>();
  auto catalog = std::make_unique<FakeCatalogSource>();
  auto plugins = std::make_unique<FakePlugins>();
  auto views = std::make_unique<RecordingRunnerViews>();
  auto turns = std::make_unique<FakeTurnRunner>();
  auto job_blobs = std::make_unique<RecordingJobBlobs>();
  // The addresses stay valid after the moves below, because moving a unique_ptr does not move its
  // object. open_beside passes false, so the accessors keep pointing at the current App's fakes.
  if (keep_fakes) {
    key_vault_ = key_vault.get();
    sealer_ = sealer.get();
    relay_ = relay.get();
    catalog_ = catalog.get();
    plugins_ = plugins.get();
    views_ = views.get();
    turns_ = turns.get();
    job_blobs_ = job_blobs.get();
  }
  if (production_keys_) {
    // The two unused fakes are destroyed when this function returns, so their pointers must not be
    // kept.
    if (keep_fakes) key_vault_ = nullptr, sealer_ = nullptr;
    options.services.key_vault = identity::make_key_vault();
    options.services.sealer = identity::make_sealer();
  } else {
    options.services.key_vault = std::move(key_vault);
    options.services.sealer = std::move(sealer);
  }
  options.services.relay = std::move(relay);
  options.services.catalog = std::move(catalog);
  options.services.plugins = std::move(plugins);
  options.services.views = std::move(views);
  options.services.turns = std::move(turns);
  options.services.job_blobs = std::move(job_blobs);
  // Runs last, so it sees the final services and can replace any of them. Replacing one destroys
  // the fake, and that fake's accessor must then not be used. It runs for open_beside too.
  if (customize_services_) customize_services_(options.services);
  return options;
}

Result<std::shared_ptr<app::App>> AppFixture::try_open(app::AppRole role) {
  // The old App is let go before the new one opens on the same folder. If opening fails, app_
  // stays empty.
  close();
  auto opened = serve::open_bound_app({home(), port_}, make_options(role, true));
  if (!opened.ok()) return opened;
  app_ = *opened;
  events_.emplace(app_->events.subscribe());
  return opened;
}

app::App& AppFixture::open(app::AppRole role) {
  auto opened = try_open(role);
  // Reported before app() is called, because app() aborts when the open failed and the reason
  // would otherwise be lost.
  if (!opened.ok()) ADD_FAILURE() << "open_app: " << opened.error().full_text();
  return app();
}

Result<std::shared_ptr<app::App>> AppFixture::open_beside(app::AppRole role) {
  return serve::open_bound_app({home(), port_}, make_options(role, false));
}

// Drops only the fixture's reference: an App that a test still holds lives on. The fake pointers
// are not cleared, and they are valid only while the App that owns the fakes lives.
void AppFixture::close() {
  events_.reset();
  app_.reset();
}

app::App& AppFixture::app() {
  if (!app_) std::abort();
  return *app_;
}

// An empty value removes the entry, which reads as unset. A service that reads a variable once, as
// FakeCatalogSource::configure does, does not notice a later change.
void AppFixture::set_variable(const std::string& name, std::optional<std::string> value) {
  if (value) {
    (*variables_)[name] = std::move(value);
  } else {
    variables_->erase(name);
  }
}

void AppFixture::set_lan_address(std::optional<app::Ipv4Address> address) { *lan_address_ = address; }

identity::MachineFile AppFixture::sample_machine_record(std::string name) {
  identity::MachineFile record;
  // Uses the name before it is moved away below. Each name gives its own secret and so its own
  // Device id: for "zulu" the fake vault hashes "sign:machine-secret-of-zulu".
  record.machine_secret = "machine-secret-of-" + name;
  record.identity_pubkey = "identity-public-key";
  record.content_pubkey = "content-public-key";
  record.account_dek = encode_base64url(test_account_key());
  record.name = std::move(name);
  record.os = "linux";
  record.os_version = test_machine_description().os_version;
  record.model = test_machine_description().model;
  record.registered = true;
  record.created_at = 1'700'000'000;
  return record;
}

identity::MachineFile AppFixture::give_machine_record(std::string name) {
  identity::MachineFile record = sample_machine_record(std::move(name));
  // Sets the state in memory and then the file, so both the open App and one opened later on this
  // folder find the same record.
  app().identity.machine.with_lock([&](auto& machine) { machine = record; });
  const Status written = identity::write_machine_file(data_folder::machine_json_path(home()), record);
  EXPECT_TRUE(written.ok());
  return record;
}

// Needs an open App, and gives an empty string without a machine record. It uses the fake vault's
// formula whichever vault is bound.
std::string AppFixture::device_id() const {
  const auto record = identity::machine_record(*app_);
  if (!record) return {};
  return FakeKeyVault::device_id_for(record->machine_secret);
}

roster::Bot AppFixture::sample_bot(std::string_view id, std::string_view name) {
  roster::Bot bot;
  bot.id = std::string(id);
  bot.name = std::string(name);
  bot.description = "A bot for tests.";
  bot.provider = "deepseek";
  bot.created_at = 1'700'000'000;
  return bot;
}

chat::Chat AppFixture::sample_chat(std::string_view id, std::vector<std::string> bot_ids) {
  chat::Chat chat;
  chat.meta.id = std::string(id);
  // Chosen before the ids are moved out: none or one gives "dm", two or more "group".
  chat.meta.kind = bot_ids.size() > 1 ? "group" : "dm";
  chat.meta.bot_ids = std::move(bot_ids);
  chat.meta.created_at = 1'700'000'000;
  return chat;
}

roster::Device AppFixture::sample_device(std::string_view id, std::string_view name) {
  roster::Device device;
  device.id = std::string(id);
  device.name = std::string(name);
  device.model = "Model of " + std::string(name);
  device.os = "linux";
  device.os_version = "Linux";
  device.box_pubkey = "box-" + std::string(id);
  device.updated_at = 1'600'000'000;
  return device;
}

// Appends without looking for the same id, so adding a bot twice leaves two entries.
void AppFixture::add_bot(roster::Bot bot) {
  app().roster.state.with_lock([&](roster::RosterState& s) { s.bots.push_back(std::move(bot)); });
}

void AppFixture::add_chat(chat::Chat chat) {
  app().roster.state.with_lock([&](roster::RosterState& s) { s.chats.push_back(std::move(chat)); });
}

void AppFixture::add_device(roster::Device device) {
  app().roster.state.with_lock([&](roster::RosterState& s) { s.devices.push_back(std::move(device)); });
}

// Empty before the first open and after unsubscribe(). Received items that are not events are
// dropped.
std::vector<std::string> AppFixture::take_events() {
  std::vector<std::string> texts;
  if (!events_) return texts;
  while (auto item = events_->try_receive()) {
    if (const auto* event = std::get_if<roster::SharedEvent>(&*item)) texts.push_back(*event->text);
  }
  return texts;
}

std::vector<std::string> AppFixture::take_event_names() {
  std::vector<std::string> names;
  if (!events_) return names;
  while (auto item = events_->try_receive()) {
    const auto* event = std::get_if<roster::SharedEvent>(&*item);
    if (event == nullptr) continue;
    const Result<json::Value> frame = json::parse(*event->text);
    const json::Value* name = frame.ok() ? frame->find("event") : nullptr;
    // A frame without a string "event" fails the test but does not end the loop, so the remaining
    // events are still drained.
    EXPECT_TRUE(name != nullptr && name->is_string()) << *event->text;
    if (name != nullptr && name->is_string()) names.push_back(name->as_string());
  }
  return names;
}

void AppFixture::unsubscribe() { events_.reset(); }

namespace {

Task<void> wait_for_wake(Notify wake, bool& woke) {
  co_await wake.wait();
  woke = true;
}

}  // namespace

bool AppFixture::wakes_sync(const std::function<void()>& action) {
  TestLoop loop;
  bool woke = false;
  auto waiter = loop.start(wait_for_wake(app().sync_wake, woke));
  // Lets the waiter reach its wait before the action runs, so that a wake sent by the action finds
  // it there.
  loop.run_until_idle();
  action();
  loop.run_until_idle();
  // Copied before the clean-up wake, which sets woke as well and would turn every answer into
  // true.
  const bool woken = woke;
  if (!woken) app().sync_wake.notify_waiters();  // let the waiter end
  // The waiter writes to the local woke, so it has to finish before this function returns.
  loop.run_until_idle();
  return woken;
}

}  // namespace zelto::testing
