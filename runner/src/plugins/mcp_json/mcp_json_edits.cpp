/*
 * Carries out the user's edits of mcp.json. Each public edit takes the edit lock and runs its
 * blocking counterpart, which reads the file, changes the tree, writes it back and applies the
 * change that the rebuild reports. All refusals come before the write, so a rejected edit leaves
 * nothing half done. A rename or removal also updates what is kept under the server's id, after
 * the write has succeeded and before the change is applied.
 */
#include "runner/src/plugins/mcp_json/mcp_json_edits.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_files.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/src/plugins/mcp_json/edit_primitives.hpp"
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"
#include "runner/src/plugins/mcp_json/server_id.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/plugins/mcp_json/tool_exposure.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::mcp_json {
namespace {

Failure no_server(std::string_view name) { return fail("No server named " + std::string(name) + " in mcp.json."); }

// U+0000–U+001F and U+007F–U+009F (two bytes in UTF-8: C2 80 to C2 9F).
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0085 is C2 85 and is caught here, while a no-break space, C2 A0, lies past the range and
    // is allowed.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Rewrites (or, with no replacement, drops) the auto-review rules pinned to
// the id's tools; stores the settings only when a rule matched.
void update_auto_review_rules(McpJsonHost& host, const std::string& id, const std::optional<std::string>& new_id) {
  roster::AutoReview settings = host.auto_review_settings();
  // The slash keeps an id from matching a longer one: "git/" does not match "github/search".
  // Renaming git to forge turns "git/log" into "forge/log".
  const std::string prefix = id + "/";
  bool matched = false;
  std::vector<roster::AutoReviewRule> kept;
  kept.reserve(settings.rules.size());
  for (roster::AutoReviewRule& rule : settings.rules) {
    if (rule.tool && rule.tool->starts_with(prefix)) {
      matched = true;
      if (!new_id) continue;
      rule.tool = *new_id + "/" + rule.tool->substr(prefix.size());
    }
    kept.push_back(std::move(rule));
  }
  if (!matched) return;
  settings.rules = std::move(kept);
  if (Status stored = host.set_auto_review(std::move(settings)); !stored.ok()) {
    log::warn(mcp_json_log_target, "updating the auto-review rules of a server's tools", {{"error", stored.error()}});
  }
}

OrderedJson* server_value(OrderedJson& tree, std::string_view name) { return servers_object_for_edit(tree).find(name); }

// Checks the name and the config before touching the file, then checks for clashes of name and id
// against the file and the installed plugins. Only after all of these does it write.
Result<std::string> save_now(McpJsonPlace place, std::string raw_name, std::optional<std::string> raw_previous,
                             const json::Value& config) {
  const std::string name(text::trim_unicode(raw_name));
  if (name.empty()) return fail("Give the server a name.");
  if (has_control_character(name)) return fail("A server's name is one line of text.");
  OrderedJson entry = ZELTO_TRY(normalize_server_entry(ordered_from_value(config)));
  // Run only for its checks: the settings are discarded, and the normalized entry is what gets
  // written.
  ZELTO_TRY_STATUS(build_server_settings(entry));

  McpJsonDocument document = ZELTO_TRY(read_mcp_json_for_edit(place.home));
  std::optional<std::string> previous;
  if (raw_previous) {
    std::string trimmed(text::trim_unicode(*raw_previous));
    // A previous name that is blank after trimming counts as none, so the save adds a server.
    if (!trimmed.empty()) previous = std::move(trimmed);
  }
  if (previous && find_mcp_server_entry(document, *previous) == nullptr) return no_server(*previous);
  // With no previous name this comparison is true, so adding a server under a taken name is
  // refused. Saving a server under its own name skips the check.
  if (previous != name && find_mcp_server_entry(document, name) != nullptr) {
    return fail("mcp.json already has a server named " + name + ".");
  }
  const std::string id = server_id_for_name(name);
  for (const McpServerEntry& other : document.entries) {
    // Different names can yield the same id. The entry being replaced is left out, since its name
    // is about to go and its id may be kept.
    if (other.id == id && (!previous || other.name != *previous)) {
      return fail(name + " and " + other.name + " would share the id " + id + ". Pick another name.");
    }
  }
  const std::optional<std::string> installed = place.plugins.with_lock([&](const installed::PluginState& state) {
    for (const plugins::Installed& record : state.installed) {
      // Records that come from mcp.json are skipped: they mirror the file, whose entries were
      // checked above.
      if (record.manifest.id == id && record.source != installed::mcp_json_source) return std::optional(record.manifest.name);
    }
    return std::optional<std::string>();
  });
  if (installed) return fail(*installed + " is installed with the id " + id + ". Pick another name.");

  put_server_entry(document.tree, name, previous, order_entry_keys(std::move(entry)));
  McpJsonChange change = ZELTO_TRY(write_mcp_json(place, document.tree));
  if (previous) {
    const std::string old_id = server_id_for_name(*previous);
    // A rename that yields the same id has nothing to move. Otherwise the move comes before the
    // apply step, which may delete the saved catalog under the new id and start a fetch for it.
    if (old_id != id) carry_over_server_rename(place, old_id, id);
  }
  apply_mcp_json_change(place, std::move(change));
  return name;
}

Status set_enabled_now(McpJsonPlace place, const std::string& name, bool enabled) {
  McpJsonDocument document = ZELTO_TRY(read_mcp_json_for_edit(place.home));
  OrderedJson* value = server_value(document.tree, name);
  if (value == nullptr) return no_server(name);
  if (value->is_object()) {
    // Removed in both cases so that "disabled" alone decides. Turning on an entry with "enabled"
    // false leaves neither key, which means on.
    value->remove("enabled");
    if (enabled) {
      value->remove("disabled");
    } else {
      value->set("disabled", OrderedJson::boolean(true));
    }
  }
  McpJsonChange change = ZELTO_TRY(write_mcp_json(place, document.tree));
  apply_mcp_json_change(place, std::move(change));
  return ok_status();
}

// Works on a copy of the entry's toolExposure, so a malformed one is reported before anything in
// the tree changes.
Status set_exposure_now(McpJsonPlace place, const std::string& name, const std::string& tool, bool hidden) {
  McpJsonDocument document = ZELTO_TRY(read_mcp_json_for_edit(place.home));
  OrderedJson* value = server_value(document.tree, name);
  if (value == nullptr) return no_server(name);
  OrderedJson exposure = OrderedJson::object();
  if (const OrderedJson* written = value->find("toolExposure")) {
    if (!written->is_object()) return fail(std::string(tool_exposure_not_object_text));
    exposure = *written;
  }
  // The tool's own line goes first, so that the check below sees only the other rules.
  exposure.remove(tool);
  if (hidden) {
    exposure.set(tool, OrderedJson::string("hidden"));
  } else {
    // Showing a tool is not always a matter of dropping its line. If another rule of the entry
    // still matches the tool, that rule would apply, so an explicit "codemode" is written; if none
    // matches, no line is needed.
    OrderedJson reduced = *value;
    if (reduced.is_object()) reduced.set("toolExposure", exposure);
    const std::vector<plugins::ToolRule> rules = ZELTO_TRY(read_tool_rules(reduced));
    if (installed::find_tool_rule(rules, {}, tool)) exposure.set(tool, OrderedJson::string("codemode"));
  }
  if (value->is_object()) {
    // Leaves no empty toolExposure object behind once the last line is gone.
    if (exposure.members().empty()) {
      value->remove("toolExposure");
    } else {
      value->set("toolExposure", std::move(exposure));
    }
  }
  McpJsonChange change = ZELTO_TRY(write_mcp_json(place, document.tree));
  apply_mcp_json_change(place, std::move(change));
  return ok_status();
}

Status remove_now(McpJsonPlace place, const std::string& name) {
  McpJsonDocument document = ZELTO_TRY(read_mcp_json_for_edit(place.home));
  const McpServerEntry* entry = find_mcp_server_entry(document, name);
  if (entry == nullptr) return no_server(name);
  const std::string id = entry->id;
  // Written first: if this fails, the function returns with the sign-in, folder and rules still in
  // place.
  McpJsonChange change = ZELTO_TRY(write_mcp_json(place, without_server_entry(std::move(document.tree), name)));
  place.host.invalidate_plugin_connections(id);
  place.plugins.with_lock([&](installed::PluginState& state) {
    state.secrets.erase(id);
    state.status_overrides.erase(id);
    // Only logged, because the server is already gone from mcp.json and the rest of the clean-up
    // should still run.
    if (Status saved = installed::save_plugin_state(state, place.home, place.protector); !saved.ok()) {
      log::warn(mcp_json_log_target, "forgetting a removed server's sign-in", {{"error", saved.error()}});
    }
  });
  installed::remove_plugin_folder(place.home, id);
  // No new id means that the rules for this server's tools are dropped instead of rewritten.
  update_auto_review_rules(place.host, id, std::nullopt);
  apply_mcp_json_change(place, std::move(change));
  return ok_status();
}

}  // namespace

Result<McpJsonDocument> read_mcp_json_for_edit(const std::filesystem::path& home) {
  McpJsonDocument document = read_mcp_json(data_folder::mcp_json_path(home));
  // A document with an error carries no parsed tree, so editing it and writing it back would
  // replace the user's whole file.
  if (document.error) return fail(*document.error + " Fix the file first.");
  return document;
}

Result<McpJsonChange> write_mcp_json(McpJsonPlace place, const OrderedJson& tree) {
  std::string text = mcp_json_text(tree);
  // One lock spans the write and the rebuild, so other holders of the plugin lock do not see the
  // old list beside the new file. A failed write returns before the state is touched.
  return place.plugins.with_lock([&](installed::PluginState& state) -> Result<McpJsonChange> {
    if (Status written = data_folder::write_file_atomically(data_folder::mcp_json_path(place.home), text);
        !written.ok()) {
      return fail("Cannot write mcp.json: " + written.error().message());
    }
    // Parses the very text that was written instead of reading the file again. The text can be
    // moved here because the write is done with it.
    return load_mcp_json_servers(state, parse_mcp_json_text(std::move(text)));
  });
}

void carry_over_server_rename(McpJsonPlace place, const std::string& old_id, const std::string& new_id) {
  place.host.invalidate_plugin_connections(old_id);
  place.plugins.with_lock([&](installed::PluginState& state) {
    // Empty when the old id has no secrets; whatever is stored under the new id then stays as it
    // is. Otherwise the moved secrets replace it.
    if (auto secrets = state.secrets.extract(old_id)) {
      state.secrets.insert_or_assign(new_id, std::move(secrets.mapped()));
    }
    state.status_overrides.erase(old_id);
    if (Status saved = installed::save_plugin_state(state, place.home, place.protector); !saved.ok()) {
      log::warn(mcp_json_log_target, "moving a renamed server's sign-in", {{"error", saved.error()}});
    }
  });
  const std::filesystem::path plugins = installed::plugins_folder_path(place.home);
  std::error_code ignored;
  // The folder moves only when the new id has none, so an existing folder is not overwritten.
  // Errors are ignored, and the rename carries on without the folder.
  if (std::filesystem::exists(plugins / old_id, ignored) && !std::filesystem::exists(plugins / new_id, ignored)) {
    std::filesystem::rename(plugins / old_id, plugins / new_id, ignored);
  }
  // Runs after the plugin lock is released, as it calls the host.
  update_auto_review_rules(place.host, old_id, new_id);
}

Task<Result<std::string>> save_mcp_server(McpJsonPlace place, std::string name, std::optional<std::string> previous,
                                          json::Value config) {
  const AsyncMutexGuard edit = co_await place.runtime.edit_lock.lock();
  // The lambda may capture by reference because the parameters live in this coroutine's frame,
  // which stays until the work has been awaited. The three edits below rely on the same thing.
  Task<Result<std::string>> work =
      run_blocking([&] { return save_now(place, std::move(name), std::move(previous), config); });
  co_return co_await std::move(work);
}

Task<Status> set_server_enabled(McpJsonPlace place, std::string name, bool enabled) {
  const AsyncMutexGuard edit = co_await place.runtime.edit_lock.lock();
  Task<Status> work = run_blocking([&] { return set_enabled_now(place, name, enabled); });
  co_return co_await std::move(work);
}

Task<Status> set_tool_exposure(McpJsonPlace place, std::string name, std::string tool, bool hidden) {
  const AsyncMutexGuard edit = co_await place.runtime.edit_lock.lock();
  Task<Status> work = run_blocking([&] { return set_exposure_now(place, name, tool, hidden); });
  co_return co_await std::move(work);
}

Task<Status> remove_mcp_server(McpJsonPlace place, std::string name) {
  const AsyncMutexGuard edit = co_await place.runtime.edit_lock.lock();
  Task<Status> work = run_blocking([&] { return remove_now(place, name); });
  co_return co_await std::move(work);
}

}  // namespace zelto::mcp_json
