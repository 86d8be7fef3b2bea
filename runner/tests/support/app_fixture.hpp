// The Runner state's test fixture: a temporary data folder, an App opened on
// it with recording fakes of the App's services (this build's bindings for
// the rest), a manual clock, an environment of
// its own (no variable of the test process leaks in), a subscriber that
// keeps every event, and builders of roster content.
//
//   AppFixture f;
//   f.give_machine_record();            // this Device: "zulu", id f.device_id()
//   f.app().roster.state.with_lock([&](auto& s) { s.bots.push_back(f.sample_bot("b1")); });
//   EXPECT_TRUE(roster::RosterEdit(f.app()).commit().ok());
//   EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"roster.changed"}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/open_app.hpp"
#include "runner/src/state/identity/machine_description.hpp"
#include "runner/tests/support/app_fakes.hpp"

namespace zelto::testing {

class AppFixture {
 public:
  // The description every fixture's Device shows.
  static identity::MachineDescription test_machine_description();
  // The account key of give_machine_record: 32 bytes of 0x11.
  static identity::AccountKey test_account_key();

  // Opens the App at once, in `role`.
  explicit AppFixture(app::AppRole role = app::AppRole::one_shot);
  // Opens nothing yet, so the test can seed the folder first; open() then.
  struct Unopened {};
  explicit AppFixture(Unopened);
  ~AppFixture();

  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  const std::filesystem::path& home() const { return folder_.path(); }
  const TempFolder& folder() const { return folder_; }

  // Drops the current App (if any) and opens one with fresh fakes; a failure
  // fails the test. try_open gives the result instead.
  app::App& open(app::AppRole role = app::AppRole::one_shot);
  Result<std::shared_ptr<app::App>> try_open(app::AppRole role = app::AppRole::one_shot);
  // Another App on the same folder beside the current one, with its own
  // fakes; the fixture keeps neither it nor them.
  Result<std::shared_ptr<app::App>> open_beside(app::AppRole role);
  void close();

  app::App& app();
  std::shared_ptr<app::App> shared_app() { return app_; }

  // The next open() binds this build's key vault and sealer (real keys and
  // sealing) in place of the fakes; key_vault() and sealer() are then not
  // to be used.
  void use_production_keys() { production_keys_ = true; }
  // Runs on the services of the Apps opened next, after the fakes are
  // placed: a test puts a service of its own in.
  void customize_services(std::function<void(app::AppServices&)> customize) {
    customize_services_ = std::move(customize);
  }
  // The port of the Apps opened next (4862 unless set).
  void set_port(std::uint16_t port) { port_ = port; }

  // The environment the App reads: unset unless set here.
  void set_variable(const std::string& name, std::optional<std::string> value);
  void set_lan_address(std::optional<app::Ipv4Address> address);

  ManualClock& clock() { return clock_; }
  FakeKeyVault& key_vault() { return *key_vault_; }
  FakeSealer& sealer() { return *sealer_; }
  FakeRelayClient& relay() { return *relay_; }
  FakeCatalogSource& catalog() { return *catalog_; }
  FakePlugins& plugins() { return *plugins_; }
  RecordingRunnerViews& views() { return *views_; }
  FakeTurnRunner& turns() { return *turns_; }
  RecordingJobBlobs& job_blobs() { return *job_blobs_; }

  // Gives this Device a machine record, in memory and in machine.json: the
  // test account key, an identity key, the name, os "linux".
  identity::MachineFile give_machine_record(std::string name = "zulu");
  // The fake key vault's id for the machine record's secret.
  std::string device_id() const;
  static identity::MachineFile sample_machine_record(std::string name = "zulu");

  // Roster records (not stored anywhere yet).
  static roster::Bot sample_bot(std::string_view id, std::string_view name = "Bot");
  static chat::Chat sample_chat(std::string_view id, std::vector<std::string> bot_ids = {});
  static roster::Device sample_device(std::string_view id, std::string_view name);
  // Adds them to the App's roster state (memory only).
  void add_bot(roster::Bot bot);
  void add_chat(chat::Chat chat);
  void add_device(roster::Device device);

  // The events sent since the App opened or the last take, as their JSON
  // texts or their names.
  std::vector<std::string> take_events();
  std::vector<std::string> take_event_names();
  // Stops keeping events: the App then has no subscriber.
  void unsubscribe();

  // Whether `action` woke a task waiting on the App's sync_wake.
  bool wakes_sync(const std::function<void()>& action);

 private:
  app::AppOptions make_options(app::AppRole role, bool keep_fakes);

  TempFolder folder_;
  ManualClock clock_;
  std::shared_ptr<std::map<std::string, std::optional<std::string>>> variables_;
  std::shared_ptr<std::optional<app::Ipv4Address>> lan_address_;
  std::shared_ptr<app::App> app_;
  std::optional<BroadcastReceiver<roster::SharedEvent>> events_;
  FakeKeyVault* key_vault_ = nullptr;
  FakeSealer* sealer_ = nullptr;
  FakeRelayClient* relay_ = nullptr;
  FakeCatalogSource* catalog_ = nullptr;
  FakePlugins* plugins_ = nullptr;
  RecordingRunnerViews* views_ = nullptr;
  FakeTurnRunner* turns_ = nullptr;
  RecordingJobBlobs* job_blobs_ = nullptr;
  bool production_keys_ = false;
  std::function<void(app::AppServices&)> customize_services_;
  std::uint16_t port_ = 4862;
};

}  // namespace zelto::testing
