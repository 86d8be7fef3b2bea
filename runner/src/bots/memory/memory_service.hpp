// A bot's memory as local clients and other Devices read and replace it:
// the snapshot of its files and the whole-file write guarded by the hash of
// the version the editor read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::memory {

// {path: the memory home, index: {text (all of MEMORY.md), hash, lines,
// bytes, truncated, max_lines, max_bytes}, topics: the note names, logs:
// the log dates}. Never fails: what cannot be read is empty.
json::Value read_memory_snapshot(const std::filesystem::path& workspace);

// The snapshot of a bot this Runner runs, after adopting a MEMORY.md from
// its working folder. Fails with bot_on_this_runner's texts or for an id
// that is no safe folder name. Blocking.
Result<json::Value> serve_memory_read(app::App& app, std::string_view bot_id);

// Replaces the bot's MEMORY.md (scrubbed, capped, ended by a line feed)
// unless `expected_hash` is given and MEMORY.md no longer has it; answers
// {hash} of the file as stored. The failures are the texts of the bot
// lookup and of the memory edit. Blocking.
Result<json::Value> serve_memory_edit(app::App& app, std::string_view bot_id, std::string_view text,
                                      std::optional<std::string_view> expected_hash);

}  // namespace zelto::memory
