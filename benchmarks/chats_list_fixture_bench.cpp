// Builds the data folder that benchmarks/chats_list_vs_sqlite3.sh times
// `zelto chats list` on: 20 bots, 500 chats (every fifth a group of three
// with a title) and 20 000 messages, 40 per chat.
//   build/benchmarks/chats_list_fixture_bench FOLDER
#include <cstdio>
#include <string>

#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

// Fills a fresh roster in memory, saves it, then writes the messages one at a time through the
// opened app's store. Ids and members follow from the loop counters, so messages can name their
// chat and bot without reading the roster back. A wrong argument count exits with 2, a failed open
// or roster save with 1.
int main(int argc, char** argv) {
  using namespace zelto;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  auto app = serve::open_bound_app(data_folder::HomeAndPort{argv[1], 4862});
  if (!app.ok()) {
    std::fprintf(stderr, "%s\n", app.error().full_text().c_str());
    return 1;
  }
  constexpr int bots = 20;
  constexpr int chats = 500;
  constexpr int messages_per_chat = 40;
  (*app)->roster.state.with_lock([&](roster::RosterState& s) {
    for (int n = 0; n < bots; ++n) {
      s.bots.push_back(testing::AppFixture::sample_bot("bot-" + std::to_string(n), "Bot " + std::to_string(n)));
    }
    for (int n = 0; n < chats; ++n) {
      const std::string id = "chat-" + std::to_string(n);
      // Multiples of five become groups, 100 of the 500. Chat 15 holds bots 15, 16 and 17, while
      // chat 23 holds only bot 3.
      if (n % 5 == 0) {
        chat::Chat group = testing::AppFixture::sample_chat(
            id, {"bot-" + std::to_string(n % bots), "bot-" + std::to_string((n + 1) % bots),
                 "bot-" + std::to_string((n + 2) % bots)});
        group.meta.title = "Project " + std::to_string(n);
        s.chats.push_back(std::move(group));
      } else {
        s.chats.push_back(testing::AppFixture::sample_chat(id, {"bot-" + std::to_string(n % bots)}));
      }
    }
  });
  // Runs once the lambda under the lock has returned; a failed save stops before any message is
  // written.
  if (!roster::save_state(**app).ok()) return 1;
  for (int c = 0; c < chats; ++c) {
    const std::string chat = "chat-" + std::to_string(c);
    for (int m = 0; m < messages_per_chat; ++m) {
      // The author is always the chat's first member, by the same modulo as above: chat-23 gets
      // bot-3.
      testing::put_message((*app)->store, testing::bot_text(chat + "-m" + std::to_string(m), chat,
                                                            "bot-" + std::to_string(c % bots),
                                                            "A reply of some length for the benchmark.", m));
    }
  }
  return 0;
}
