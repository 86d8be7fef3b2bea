// The files folder's operations for the outside checks, one per command:
//   files_check_driver size FILE              -> "W H" or "none"
//   files_check_driver outcome PATH ok DATA MIME [NOTE] | outcome PATH err TEXT
//   files_check_driver import HOME FILE        -> the attachment's JSON
//   files_check_driver copy HOME ID NAME WORK  -> the copy's path or "none"
#include <cstdio>
#include <cstring>
#include <string>

#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/files/attachment_import.hpp"
#include "runner/src/state/files/image_outcome.hpp"
#include "runner/src/state/files/image_size.hpp"
#include "runner/src/state/files/workspace_copy.hpp"

namespace {

using namespace zelto;

int size(const char* file) {
  auto bytes = data_folder::read_file_bytes(file);
  if (!bytes.ok()) return 1;
  const std::string_view head = std::string_view(*bytes).substr(0, files::image_size_head_bytes);
  if (const auto found = files::sniff_image_size(head)) {
    std::printf("%u %u\n", found->width, found->height);
  } else {
    std::printf("none\n");
  }
  return 0;
}

int outcome(int argc, char** argv) {
  chat::InlineOutcome outcome = fail(argv[4]);
  if (std::strcmp(argv[3], "ok") == 0) {
    chat::Inline image{argv[4], argc > 5 ? argv[5] : "", std::nullopt};
    if (argc > 6) image.note = argv[6];
    outcome = std::move(image);
  }
  return files::save_image_outcome(argv[2], outcome).ok() ? 0 : 1;
}

int import(const char* home, const char* file) {
  auto imported = files::import_attachment_file(home, chat::OutgoingFile{.path = file});
  if (!imported.ok()) {
    std::fprintf(stderr, "%s\n", imported.error().message().c_str());
    return 1;
  }
  std::string json;
  chat::write_attachment_json(json, *imported);
  std::printf("%s\n", json.c_str());
  return 0;
}

int copy(const char* home, const char* id, const char* name, const char* work) {
  const auto copied = files::copy_attachment_to_workspace(home, chat::Attachment{.id = id, .name = name}, work);
  std::printf("%s\n", copied ? copied->c_str() : "none");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "size" && argc == 3) return size(argv[2]);
  if (command == "outcome" && argc >= 5) return outcome(argc, argv);
  if (command == "import" && argc == 4) return import(argv[2], argv[3]);
  if (command == "copy" && argc == 6) return copy(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: see the head of files_check_driver.cpp\n");
  return 2;
}
