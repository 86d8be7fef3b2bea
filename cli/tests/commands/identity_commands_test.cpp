// `identity new` with a relay URL lets the brief sync run in place of the
// hint, and ends with success whatever the sync does.
#include "cli/src/commands/identity_commands.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "cli/tests/support/recording_sync.hpp"

namespace zelto::commands {
namespace {

using testing::AppFixture;

// A sync that never ends by itself.
class EndlessSync final : public request_client::BriefSyncSupervisor {
 public:
  // The hour-long sleep repeats without an exit, so this task stays suspended until something
  // outside it stops waiting. The command under test has to supply that limit itself.
  Task<void> run(std::shared_ptr<app::App>) override {
    for (;;) co_await sleep_for(std::chrono::hours(1));
  }
};

// The fixture starts unopened because the keys and the relay variable have to be in place before
// `open()` builds the App.
struct NewRun {
  AppFixture fixture{AppFixture::Unopened{}};
  std::string out;
  NewRun() {
    fixture.use_production_keys();
    fixture.set_variable("ZELTO_RELAY_URL", "http://127.0.0.1:9");
    fixture.open();
  }
  Status run(request_client::BriefSyncSupervisor& sync) {
    CommandIo io;
    io.out = [this](std::string_view text) { out += text; };
    io.sync = &sync;
    Runtime runtime;
    return runtime.block_on(run_identity_command(fixture.shared_app(), cli::IdentityNew{}, io));
  }
};

TEST(IdentityNewCommand, WithARelaySyncsBrieflyInPlaceOfTheHint) {
  NewRun r;
  testing::Trail trail;
  testing::RecordingSync sync{trail};
  ASSERT_TRUE(r.run(sync).ok());
  EXPECT_EQ(trail.entries(), std::vector<std::string>{"sync"});
  // The blank line after the phrase is the last output here. Without a relay, the hint would
  // follow it.
  EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
  EXPECT_EQ(r.out.find("No relay configured"), std::string::npos);
}

TEST(IdentityNewCommand, ASyncThatDoesNotEndIsCutShort) {
  NewRun r;
  EndlessSync sync;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.run(sync).ok());
  // The bound is generous compared with a brief sync but far below the hour `EndlessSync` sleeps,
  // so passing shows the wait was cut. The record check that follows shows the identity was kept.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(identity::holds_machine_record(r.fixture.app()));
}

}  // namespace
}  // namespace zelto::commands
