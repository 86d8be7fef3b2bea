// Runs one file-tool operation once, for benchmarks/file_tools_vs_peers.sh,
// which times it beside the peer tool doing the same work:
//   file_tools_bench read FILE OFFSET LIMIT   the read tool; prints the output size
//   file_tools_bench guarded-read FILE OFFSET LIMIT
//                                             the same with refused files and places
//                                             as the Runner gives them (path and
//                                             descriptor checks)
//   file_tools_bench edit FILE EDITS.json     the edit tool with that edits array
//   file_tools_bench intake FILE              the image intake; prints size and MIME type
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/src/images/image_intake.hpp"
#include "base/src/json/parse.hpp"
#include "agent/src/tools/edit_tool.hpp"
#include "agent/src/tools/read_tool.hpp"
#include "agent/src/files/credential_folders.hpp"
#include "agent/src/files/regular_file.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: file_tools_bench read FILE OFFSET LIMIT | edit FILE EDITS.json | intake FILE\n");
  return 2;
}

int run(const zelto::agent::Tool& tool, zelto::json::Value arguments) {
  zelto::Runtime runtime;
  auto output = runtime.block_on(tool.execute("bench", std::move(arguments), zelto::CancellationToken(),
                                              zelto::agent::no_tool_updates()));
  if (!output) {
    std::fprintf(stderr, "%s\n", output.error().full_text().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto& part : output->content)
    if (const auto* text = std::get_if<zelto::agent::TextPart>(&part)) bytes += text->text.size();
  std::printf("%zu bytes of text\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const std::string file = std::filesystem::absolute(argv[2]).string();
  if ((mode == "read" || mode == "guarded-read") && argc == 5) {
    zelto::json::Object arguments{{"path", file},
                                  {"offset", std::strtoull(argv[3], nullptr, 10)},
                                  {"limit", std::strtoull(argv[4], nullptr, 10)}};
    if (mode == "read") return run(zelto::tools::ReadTool("/"), std::move(arguments));
    const std::filesystem::path home = "/tmp/zelto-bench-home";
    zelto::tools::RefusedPlaces places;
    places.credential_places = zelto::tools::credential_places("/tmp/zelto-bench-user");
    places.runner_folder = home;
    places.writable_in_runner_folder = {home / "workspaces"};
    auto refused = std::make_shared<const zelto::tools::RefusedPaths>(
        std::vector<std::filesystem::path>{home / "identity.json", home / "machine.json", home / "credentials.json"},
        std::move(places));
    return run(zelto::tools::ReadTool("/", false, std::move(refused)), std::move(arguments));
  }
  if (mode == "edit" && argc == 4) {
    auto edits = zelto::tools::read_regular_file(argv[3]);
    if (!edits) return std::fprintf(stderr, "%s\n", edits.error().message().c_str()), 1;
    auto parsed = zelto::json::parse(*edits);
    if (!parsed) return std::fprintf(stderr, "%s\n", parsed.error().message().c_str()), 1;
    zelto::json::Object arguments{{"path", file}, {"edits", std::move(*parsed)}};
    return run(zelto::tools::EditTool("/"), std::move(arguments));
  }
  if (mode == "intake" && argc == 3) {
    auto bytes = zelto::tools::read_regular_file(file);
    if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().message().c_str()), 1;
    auto intake = zelto::images::prepare_image(*bytes);
    if (!intake) return std::fprintf(stderr, "%s\n", intake.error().message().c_str()), 1;
    std::printf("%zu bytes of %s\n", intake->bytes.size(), intake->mime.c_str());
    return 0;
  }
  return usage();
}
