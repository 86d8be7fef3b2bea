/*
 * Serves a bot's memory to clients as one JSON snapshot and takes back a replacement for
 * MEMORY.md. Both requests first turn the bot id into its memory home through local_memory_home,
 * so an id that fails there reads and writes nothing. A client sends the hash from its snapshot
 * back with its edit, which is how an edit based on an outdated text is noticed.
 */
#include "runner/src/bots/memory/memory_service.hpp"

#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_edits.hpp"
#include "runner/src/bots/memory/memory_listing.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"
#include "runner/src/state/roster/bots.hpp"

namespace zelto::memory {
namespace {

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

// Looks the bot up before any path is built, so a failed lookup ends the request with that
// failure.
Result<std::filesystem::path> local_memory_home(app::App& app, std::string_view bot_id) {
  const roster::Bot bot = ZELTO_TRY(roster::bot_on_this_runner(app, bot_id));
  return turn::bot_memory_file(app::home(app), bot, turn::user_home_folder(app));
}

}  // namespace

json::Value read_memory_snapshot(const std::filesystem::path& workspace) {
  const std::string text = read_memory_text(workspace);
  // The prompt's view is read on its own, as a turn would read it.
  const MemoryFile view = read_bot_memory(workspace);
  // `text` and `hash` come from the same read and belong together, while `lines`, `bytes` and
  // `truncated` come from the second read and describe the prompt's view.
  json::Object index;
  index.set("text", text);
  index.set("hash", memory_hash(text));
  index.set("lines", static_cast<std::int64_t>(view.lines));
  index.set("bytes", static_cast<std::int64_t>(view.bytes));
  index.set("truncated", view.truncated);
  index.set("max_lines", static_cast<std::int64_t>(memory_prompt_lines));
  index.set("max_bytes", static_cast<std::int64_t>(memory_prompt_bytes));
  json::Object snapshot;
  snapshot.set("path", workspace.string());
  snapshot.set("index", json::Value(std::move(index)));
  snapshot.set("topics", text_array(list_memory_notes(workspace)));
  snapshot.set("logs", text_array(list_memory_log_dates(workspace)));
  return json::Value(std::move(snapshot));
}

Result<json::Value> serve_memory_read(app::App& app, std::string_view bot_id) {
  const std::filesystem::path home = ZELTO_TRY(local_memory_home(app, bot_id));
  return read_memory_snapshot(home);
}

Result<json::Value> serve_memory_edit(app::App& app, std::string_view bot_id, std::string_view text,
                                      std::optional<std::string_view> expected_hash) {
  const std::filesystem::path home = ZELTO_TRY(local_memory_home(app, bot_id));
  ScrubbingMemoryMdWriter writer;
  auto written = write_bot_memory_file(memory::room(app), writer, home, text, expected_hash);
  // Only the message is passed on; callers cannot tell a hash mismatch from another write failure
  // except by its text.
  if (!written.ok()) return fail(written.error().message);
  json::Object answer;
  answer.set("hash", std::move(*written));
  return json::Value(std::move(answer));
}

}  // namespace zelto::memory
