// Helpers of the identity creation and restore tests: an App on real keys, a
// roster add_bot stand-in, and the outbox read out in order.
#pragma once

#include <string>
#include <vector>

#include "runner/src/state/identity/lead_bot.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

// Appends the bot as "bot-{n}" with a direct chat "chat-{n}" and gives that
// chat, or fails with `failure` when it is set; counts its calls.
struct FakeAddBot {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::optional<std::string> failure;
  identity::AddBot function() const;
};

// Every outbox entry, oldest first; the outbox is empty afterwards.
std::vector<store::OutboxEntry> drain_outbox(app::App& app);

// The file's bytes, or "(missing)".
std::string file_text(const std::filesystem::path& path);

}  // namespace zelto::testing
