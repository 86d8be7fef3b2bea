// What a turn pays for its script host: describing 20 installed plugins
// from their saved catalogs of 100 tools each (files read, parsed,
// catalogued), beside python3 loading the same 20 files and writing each
// schema compact (the python_ms counter, best of five in its own process);
// and searchTools over the 2,000 catalogued tools with a five-term query,
// beside the codemode sandbox's own ranking over the same tools
// (BM_RankToolsPeer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/src/codemode/search.hpp"
#include "benchmarks/support/python_timing.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_search.hpp"
#include "runner/tests/support/script_host_fixture.hpp"

namespace {

using namespace zelto;

// Times two uses of a script host built over generated plugins, each against a peer measured in
// the same benchmark function. Installed writes the catalogs to disk first, outside the timed
// loop; described() then turns them into a host, which is either the thing timed or the set-up for
// searching. Each benchmark keeps its own clock next to the library's, because the ratio counter
// needs our time as a number while the function is still running.
constexpr int kPlugins = 20;
constexpr int kTools = 100;
// The words come from kVerbs and kThings, so many generated tools match some of the terms and the
// ranking has real work to do.
constexpr std::string_view kQuery = "create issue comment pull request";

const char* const kVerbs[] = {"create", "list", "get", "update", "delete", "search", "merge", "close"};
const char* const kThings[] = {"issue", "comment", "branch", "file", "label", "release", "review", "commit",
                               "project", "user", "team", "pull_request", "workflow"};

// Verbs change with each n and things with each eight, shifted by the plugin: plugin 2, n 11 gives
// verb 3 and thing 1 + 2 = 3, so "update_file_11". The 8 * 13 = 104 pairs cover 100 tools without
// a repeat; beyond that only the number keeps names apart. Plugin 13 has the same names as plugin
// 0.
json::Value realistic_tool(int plugin, int n) {
  const std::string verb = kVerbs[n % 8];
  const std::string thing = kThings[(n / 8 + plugin) % 13];
  const std::string name = verb + "_" + thing + "_" + std::to_string(n);
  // The title's description names the thing, so the schemas are not all the same text.
  json::Object properties{
      {"owner", json::Object{{"type", "string"}, {"description", "The account that owns the repository"}}},
      {"repo", json::Object{{"type", "string"}, {"description", "The repository's name, without the owner"}}},
      {"title", json::Object{{"type", "string"}, {"description", "A short title for the " + thing}}},
      {"body", json::Object{{"type", "string"}, {"description", "The text, in Markdown"}}},
      {"labels", json::Object{{"type", "array"}, {"items", json::Object{{"type", "string"}}}}},
      {"per_page", json::Object{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}},
  };
  json::Value schema = json::Object{{"type", "object"},
                                    {"properties", std::move(properties)},
                                    {"required", json::Array{"owner", "repo"}}};
  // The description repeats the verb and the thing, so a query term can match there as well as in
  // the name. The read-only hint is true for "get" and "list" alone, 26 of a plugin's 100 tools.
  return json::Object{{"name", name},
                      {"description", "Use this to " + verb + " a " + thing +
                                          " in a repository. Returns the " + thing + " as JSON with its id, its "
                                          "URL and the fields the server knows."},
                      {"inputSchema", std::move(schema)},
                      {"annotations", json::Object{{"readOnlyHint", verb == "get" || verb == "list"}}}};
}

struct Installed {
  Installed() {
    for (int p = 0; p < kPlugins; ++p) {
      const std::string id = "plugin-" + std::to_string(p);
      // The reference is used only within this pass, before the next install.
      plugins::Installed& plugin = f.install(id);
      plugin.manifest.servers = {{"main", testing::ScriptHostFixture::failing_server()}};
      plugins::SavedServer server;
      server.instructions = "Work on the repositories of " + id + ".";
      for (int t = 0; t < kTools; ++t) server.tools.push_back(realistic_tool(p, t));
      // The catalog files the tools under "main", the server name the manifest declares. python_ms
      // later finds these same files by their path under the home directory.
      f.write_catalog(id, plugins::SavedCatalog{{{"main", std::move(server)}}});
    }
  }
  testing::ScriptHostFixture f;
};

// Milliseconds python3 takes to load every catalog and write each schema
// compact, best of five.
double python_ms(const std::filesystem::path& home) {
  // The file list is made once, outside run, so the search for files is not timed. Each of the
  // five repeats calls run five times; a best repeat of 0.6 s gives 0.6 / 5 * 1e3 = 120 ms per
  // pass.
  const std::string script = "import json,sys,glob,timeit\n"
                             "files=sorted(glob.glob(sys.argv[1]+'/plugins/*/catalog.json'))\n"
                             "def run():\n"
                             "  for f in files:\n"
                             "    d=json.load(open(f,encoding='utf-8'))\n"
                             "    for s in d['servers'].values():\n"
                             "      for t in s['tools']:\n"
                             "        json.dumps(t['inputSchema'],separators=(',',':'),sort_keys=True,"
                             "ensure_ascii=False)\n"
                             "print(min(timeit.repeat(run,number=5,repeat=5))/5*1e3)\n";
  return bench::run_python_number(script, home, "peer.py", home.string());
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_DescribePluginNamespaces(benchmark::State& state) {
  Installed installed;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(installed.f.described());
  // Taken before python3 starts, so its run is not counted in our time. Both values are
  // milliseconds per pass over all the plugins.
  const double ours = elapsed_ms(started) / static_cast<double>(state.iterations());
  const double peer = python_ms(installed.f.f().home());
  state.counters["python_ms"] = peer;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_DescribePluginNamespaces)->Unit(benchmark::kMillisecond);

// The peer runs as many times as the search, after it, in the same run.
void BM_SearchTools(benchmark::State& state) {
  Installed installed;
  // The host is described once here, so the loop below times searching alone.
  auto host = installed.f.described();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // search is awaited on the fixture's runtime, so our time includes that hand-over; rank_tools
    // below is a plain call.
    auto found = installed.f.live.runtime().block_on(
        host->search(std::string(kQuery), std::nullopt, 8, CancellationToken{}));
    benchmark::DoNotOptimize(found);
  }
  const double ours = elapsed_ms(started);
  // Both lists are fetched before the peer's clock starts, which leaves only the ranking in its
  // time.
  const std::vector<codemode::ToolEntry> tools = host->tools();
  const std::vector<codemode::NamespaceInfo> namespaces = host->namespaces();
  const auto peer_started = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    benchmark::DoNotOptimize(codemode::rank_tools(kQuery, tools, namespaces, 8));
  }
  const double peer = elapsed_ms(peer_started);
  // Total milliseconds to microseconds per call: 50 ms over 100 iterations gives 500. The ratio
  // needs no such division, as both totals cover the same number of calls.
  state.counters["rank_tools_us"] = peer * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_SearchTools)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
