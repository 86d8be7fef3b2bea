// Runs our roster record readers and writers over cases that an outside
// oracle script sends on standard input, and sends the results back.
//
//   roster_records_check_driver RECORD   RECORD is bot, routine, auto_review,
//                                        plugin_status, device, live_turn,
//                                        machine_blob, roster_blob or settings
//
// Each case is one record's text. The reply is "A", the record's written
// text (the file text for settings, compact for the others) and its value
// form printed compact ("" for records without one), or "R", the fault and
// "". Every case and every reply field is framed as "{byte count}\n{bytes}".
#include <iostream>
#include <string>
#include <string_view>

#include "base/src/json/write.hpp"
#include "base/tests/support/oracle_frames.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/src/state/records/roster/settings.hpp"

namespace {

using namespace zelto::roster;
using zelto::testing::read_oracle_frame;
using zelto::testing::write_oracle_frame;

template <class T>
struct Forms {
  zelto::Result<T> (*read)(std::string_view);
  std::string (*write)(const T&);
  zelto::json::Value (*value)(const T&) = nullptr;
};

template <class T>
void answer(const Forms<T>& forms, std::string_view input) {
  const auto record = forms.read(input);
  if (!record.ok()) {
    write_oracle_frame("R");
    write_oracle_frame(record.error().message());
    write_oracle_frame("");
    return;
  }
  write_oracle_frame("A");
  write_oracle_frame(forms.write(*record));
  write_oracle_frame(forms.value ? zelto::json::write_compact(forms.value(*record)) : std::string());
}

template <class T>
int answer_all(const Forms<T>& forms) {
  while (auto input = read_oracle_frame()) answer(forms, *input);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string_view record = argc == 2 ? argv[1] : "";
  if (record == "bot") return answer_all(Forms<Bot>{&read_bot_json, &bot_json, &write_bot_value});
  if (record == "routine") return answer_all(Forms<Routine>{&read_routine_json, &routine_json, &write_routine_value});
  if (record == "auto_review") {
    return answer_all(Forms<AutoReview>{&read_auto_review_json, &auto_review_json, &write_auto_review_value});
  }
  if (record == "plugin_status") {
    return answer_all(
        Forms<PluginStatus>{&deserialize_plugin_status, &plugin_status_json, &write_plugin_status_value});
  }
  if (record == "device") return answer_all(Forms<Device>{&read_device_json, &device_json});
  if (record == "live_turn") return answer_all(Forms<LiveTurn>{&read_live_turn_json, &live_turn_json});
  if (record == "machine_blob") return answer_all(Forms<MachineBlob>{&read_machine_blob_json, &machine_blob_json});
  if (record == "roster_blob") return answer_all(Forms<RosterBlob>{&read_roster_blob_json, &roster_blob_json});
  if (record == "settings") return answer_all(Forms<Settings>{&read_settings_json, &settings_file_json});
  std::cerr << "usage: roster_records_check_driver "
               "bot|routine|auto_review|plugin_status|device|live_turn|machine_blob|roster_blob|settings\n";
  return 2;
}
