/*
 * Gives tests a bot creator that writes straight into the roster state, a loop that reads and
 * removes outbox entries one by one, and a file reader.
 */
#include "runner/tests/support/identity_fixture.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::testing {

identity::AddBot FakeAddBot::function() const {
  // The counter is shared with the struct, so calls stay visible there; `failure` is copied, so
  // setting it later does not change a function already made.
  return [calls = calls, failure = failure](app::App& app, roster::Bot bot) -> Result<chat::Chat> {
    const int n = ++*calls;
    // Failed calls have been counted by now, but leave the roster untouched.
    if (failure) return fail(*failure);
    bot.id = "bot-" + std::to_string(n);
    chat::Chat chat = AppFixture::sample_chat("chat-" + std::to_string(n), {bot.id});
    app.roster.state.with_lock([&](roster::RosterState& state) {
      state.bots.push_back(bot);
      state.chats.push_back(chat);
    });
    return chat;
  };
}

std::vector<store::OutboxEntry> drain_outbox(app::App& app) {
  std::vector<store::OutboxEntry> entries;
  for (;;) {
    auto entry = store::peek_outbox(app.store);
    EXPECT_TRUE(entry.ok());
    if (!entry.ok() || !*entry) break;
    entries.push_back(**entry);
    // A copy of the state, so the roster lock is released before the store is called.
    const auto state = app.roster.state.with_lock([](const roster::RosterState& s) { return s; });
    EXPECT_TRUE(store::remove_outbox_entry(app.store, entries.back().id, state).ok());
  }
  return entries;
}

std::string file_text(const std::filesystem::path& path) {
  auto bytes = data_folder::read_file_bytes(path);
  return bytes.ok() ? *bytes : "(missing)";
}

}  // namespace zelto::testing
