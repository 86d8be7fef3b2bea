// Runs one call of the ls, find or grep tool from the command line, for the
// side-by-side timing in search_tools_bench.sh:
//   search_tools_bench ls|find|grep '<JSON arguments>'
// It prints the tool's text to standard output and exits 1 when the call
// fails (its text on standard error).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "agent/src/tools/find.hpp"
#include "agent/src/tools/grep.hpp"
#include "agent/src/tools/ls.hpp"

namespace {

std::unique_ptr<zelto::agent::Tool> tool_named(std::string_view name) {
  const auto here = std::filesystem::current_path();
  if (name == "ls") return std::make_unique<zelto::tools::LsTool>(here);
  if (name == "find") return std::make_unique<zelto::tools::FindTool>(here);
  if (name == "grep") return std::make_unique<zelto::tools::GrepTool>(here);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: search_tools_bench ls|find|grep '<JSON arguments>'\n");
    return 2;
  }
  auto tool = tool_named(argv[1]);
  auto arguments = zelto::json::parse(argv[2]);
  if (!tool || !arguments) {
    std::fprintf(stderr, "unknown tool or arguments that are not JSON\n");
    return 2;
  }
  zelto::Runtime runtime(zelto::Runtime::Options{.worker_threads = 1});
  auto output = runtime.block_on(tool->execute("bench", std::move(*arguments), zelto::CancellationToken(),
                                               zelto::agent::no_tool_updates()));
  if (!output) {
    std::fprintf(stderr, "%s\n", output.error().full_text().c_str());
    return 1;
  }
  for (const auto& part : output->content) {
    const std::string_view text = std::get<zelto::agent::TextPart>(part).text.view();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fputc('\n', stdout);
  return 0;
}
