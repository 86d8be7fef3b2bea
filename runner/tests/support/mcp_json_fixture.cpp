/*
 * Keeps plugin state and a temporary mcp.json for tests and records what the mcp.json operations
 * request. The host notes dropped connections, review settings and announcements under its mutex,
 * while tool catalog fetches arrive through a runtime callback and have a mutex of their own. The
 * take methods empty what they return, so each call gives what came since the last one.
 */
#include "runner/tests/support/mcp_json_fixture.hpp"

#include <fstream>
#include <sstream>
#include <utility>

namespace zelto::testing {

void RecordingMcpJsonHost::invalidate_plugin_connections(std::string_view id) {
  const std::lock_guard lock(mutex_);
  dropped_.emplace_back(id);
}

roster::AutoReview RecordingMcpJsonHost::auto_review_settings() {
  const std::lock_guard lock(mutex_);
  return auto_review_;
}

Status RecordingMcpJsonHost::set_auto_review(roster::AutoReview settings) {
  const std::lock_guard lock(mutex_);
  auto_review_ = std::move(settings);
  // Counts every store, even of equal settings; reading the count does not reset it.
  ++auto_review_stores_;
  return ok_status();
}

void RecordingMcpJsonHost::announce_plugins_changed() {
  const std::lock_guard lock(mutex_);
  ++announcements_;
}

std::vector<std::string> RecordingMcpJsonHost::take_dropped() {
  const std::lock_guard lock(mutex_);
  return std::exchange(dropped_, {});
}

int RecordingMcpJsonHost::take_announcements() {
  const std::lock_guard lock(mutex_);
  return std::exchange(announcements_, 0);
}

int RecordingMcpJsonHost::auto_review_stores() {
  const std::lock_guard lock(mutex_);
  return auto_review_stores_;
}

McpJsonFixture::McpJsonFixture() : protector(folder.path() / "test-secrets-key") {
  // The callback holds `this`, so the fixture must stay in place and outlive every use of the
  // runtime.
  runtime.start_tool_catalog_fetch = [this](std::string_view id) {
    const std::lock_guard lock(fetch_mutex_);
    fetches_.emplace_back(id);
  };
}

// The temporary stream closes at the end of the statement, so a read that follows sees the whole
// text.
void McpJsonFixture::write_mcp_json(std::string_view text) const { std::ofstream(mcp_json(), std::ios::trunc) << text; }

std::string McpJsonFixture::read_mcp_json() const {
  // A missing file reads as empty text.
  std::ifstream in(mcp_json());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void McpJsonFixture::load_state() {
  // Loading happens outside the lock, which is held only while the finished state replaces the old
  // one.
  installed::PluginState loaded = installed::load_installed_plugins(home(), protector, true, clock);
  plugins.with_lock([&](installed::PluginState& state) { state = std::move(loaded); });
}

std::vector<std::string> McpJsonFixture::take_fetches() {
  const std::lock_guard lock(fetch_mutex_);
  return std::exchange(fetches_, {});
}

}  // namespace zelto::testing
