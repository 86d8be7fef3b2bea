#include "runner/tests/support/mcp_json_fixture.hpp"

#include <fstream>
#include <sstream>

namespace zelto::testing {

McpJsonFixture::McpJsonFixture() : protector(f.home() / "test-secrets-key") {
  f.customize_seams([this](app::AppSeams& seams) {
    auto recording = std::make_unique<RecordingMcpHost>();
    host = recording.get();
    seams.mcp_host = std::move(recording);
  });
  f.open();
  runtime.start_tool_catalog_fetch = [this](std::string_view id) {
    const std::lock_guard lock(fetch_mutex_);
    fetches_.emplace_back(id);
  };
}

void McpJsonFixture::write_mcp_json(std::string_view text) const { std::ofstream(mcp_json(), std::ios::trunc) << text; }

std::string McpJsonFixture::read_mcp_json() const {
  std::ifstream in(mcp_json());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void McpJsonFixture::load_state() {
  plugins::PluginState loaded = plugins::load_installed_plugins(f.home(), protector, true, f.clock());
  plugins.with_lock([&](plugins::PluginState& state) { state = std::move(loaded); });
}

std::vector<std::string> McpJsonFixture::take_fetches() {
  const std::lock_guard lock(fetch_mutex_);
  return std::exchange(fetches_, {});
}

}  // namespace zelto::testing
