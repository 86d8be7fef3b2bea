// Runs our plugin record readers and writers over cases that an outside
// oracle script sends on standard input, and sends the results back.
//
//   plugin_records_check_driver RECORD   RECORD is manifest, installed_file
//                                        or saved_catalog
//
// Each case is one record's text. The reply is "A", the record's file text
// (two-space indent, declaration order) and its value form printed compact,
// or "R", the fault and "". Every case and every reply field is framed as
// "{byte count}\n{bytes}".
#include <iostream>
#include <string>
#include <string_view>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/oracle_frames.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"

namespace {

using zelto::testing::read_oracle_frame;
using zelto::testing::write_oracle_frame;

template <class T>
int answer_all() {
  while (auto input = read_oracle_frame()) {
    const auto record = zelto::json::from_json<T>(*input);
    if (!record.ok()) {
      write_oracle_frame("R");
      write_oracle_frame(record.error().message());
      write_oracle_frame("");
      continue;
    }
    write_oracle_frame("A");
    write_oracle_frame(zelto::json::to_json_pretty(*record));
    write_oracle_frame(zelto::json::write_compact(zelto::json::to_value(*record)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string_view record = argc == 2 ? argv[1] : "";
  if (record == "manifest") return answer_all<zelto::plugins::Manifest>();
  if (record == "installed_file") return answer_all<zelto::plugins::InstalledFile>();
  if (record == "saved_catalog") return answer_all<zelto::plugins::SavedCatalog>();
  std::cerr << "usage: plugin_records_check_driver manifest|installed_file|saved_catalog\n";
  return 2;
}
