// mcp.json with 1,000 servers: read, parsed into the order-keeping tree,
// every entry normalized and its settings built, merged into the plugin
// state as plugins, and written back as text. `mcp_json_bench --write FILE`
// writes the file; `mcp_json_bench --once FILE` makes one pass over it and
// exits (mcp_json_vs_jq.sh times that beside `jq . FILE`); without
// arguments the pass runs as a Google Benchmark over an in-memory copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"

namespace {

using namespace zelto;

std::string thousand_servers() {
  std::string text = "{\n  \"$schema\": \"https://example.com/mcp.schema.json\",\n  \"mcpServers\": {\n";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) text += ",\n";
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      text += "    \"Local server " + n + "\": {\"command\": [\"npx\", \"-y\", \"@example/server-" + n +
              "\"], \"args\": [\"--root\", \"/home/u/p" + n + "\"], \"environment\": {\"TOKEN\": \"t" + n +
              "\", \"LEVEL\": 3}, \"timeout\": 30000, \"toolExposure\": {\"write_*\": \"hidden\"}}";
    } else {
      text += "    \"Remote " + n + "\": {\"httpUrl\": \"https://mcp" + n +
              ".example/mcp\", \"headers\": {\"X-Team\": \"t\"}, \"oauth\": {\"scopes\": [\"read\", \"write\"], "
              "\"callbackPort\": 8080}, \"description\": \"Remote tools number " + n + "\", \"enabled\": true}";
    }
  }
  return text + "\n  },\n  \"note\": 1.50\n}\n";
}

// What follows the parse: the text written back and the servers merged.
std::size_t after_parse(mcp_json::McpJsonDocument document) {
  const std::string written = mcp_json::mcp_json_text(document.tree);
  installed::PluginState state;
  const mcp_json::McpJsonChange change = mcp_json::load_mcp_json_servers(state, std::move(document));
  return written.size() + change.changed.size() + state.installed.size();
}

std::size_t one_pass(std::string text) { return after_parse(mcp_json::parse_mcp_json_text(std::move(text))); }

void BM_McpJsonThousandServers(benchmark::State& state) {
  const std::string text = thousand_servers();
  for (auto _ : state) benchmark::DoNotOptimize(one_pass(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_McpJsonThousandServers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::ofstream(argv[2]) << thousand_servers();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
    mcp_json::McpJsonDocument read = mcp_json::read_mcp_json(argv[2]);  // read and parsed
    if (read.error) {
      std::cerr << *read.error << "\n";
      return 1;
    }
    std::cout << after_parse(std::move(read)) << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
