// Small pure operations on roster records that the App and the sync share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "runner/src/state/records/chat/author.hpp"
#include "runner/src/state/records/chat/body.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::roster {

// Folds a bot's legacy `instructions` into its description and empties
// them: blank instructions change nothing; a blank description becomes the
// trimmed instructions; a description that equals them, or already ends
// with two line feeds and them, becomes its own trimmed text; any other
// becomes the trimmed description, two line feeds and the instructions.
// True when the bot changed.
bool fold_legacy_instructions(roster::Bot& bot);

// Replaces the entry with the Device's id, or appends the Device; true when
// the list changed (an entry equal in every member, updated_at included,
// is left).
bool upsert_device(std::vector<roster::Device>& devices, const roster::Device& device);

// A new complete message: id "msg-" and a random UUID, created now.
chat::Message new_message(std::string chat_id, chat::Author author, chat::Body body, const Clock& clock);

// The short form of a machine key: the key itself when it has at most 10
// bytes, else "mk_", its first 4 characters, "…" and its last 4.
std::string machine_key_label(std::string_view key);

}  // namespace zelto::roster
