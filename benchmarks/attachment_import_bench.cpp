// One attachment import into a files folder, reporting its wall time and
// how far the peak memory rose above the idle process (the copy streams, so
// a large file must not raise it).
//   attachment_import_bench FILE DATA_FOLDER
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "runner/src/state/files/attachment_import.hpp"

namespace {

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: attachment_import_bench FILE DATA_FOLDER\n");
    return 2;
  }
  const long idle = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto imported = zelto::files::import_attachment_file(argv[2], zelto::chat::OutgoingFile{.path = argv[1]});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!imported.ok()) std::fprintf(stderr, "%s\n", imported.error().message().c_str());
  std::printf("{\"ok\":%s,\"wall_seconds\":%.3f,\"idle_peak_kib\":%ld,\"peak_kib\":%ld}\n",
              imported.ok() ? "true" : "false", seconds, idle, peak_rss_kib());
  return imported.ok() ? 0 : 1;
}
