// Runs our chat record readers and writers over cases that an outside
// oracle script sends on standard input, and sends the results back.
//
//   chat_records_check_driver chat    each case is a Chat's text; the reply
//                                     is "A", the text form and the value
//                                     form (compact), or "R", the fault and ""
//   chat_records_check_driver inline  each case is an Inline's text; the
//                                     reply is its inline cache file text,
//                                     or "R" and the fault
//   chat_records_check_driver reason  each case is a reason text; the reply
//                                     is the cache file text of that reason
//
// Every case and every reply field is framed as "{byte count}\n{bytes}".
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/write.hpp"
#include "base/tests/support/oracle_frames.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/inline_image.hpp"

int main(int argc, char** argv) {
  using namespace zelto::chat;
  using zelto::testing::read_oracle_frame;
  using zelto::testing::write_oracle_frame;
  std::ios::sync_with_stdio(false);
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "chat" && mode != "inline" && mode != "reason") {
    std::cerr << "usage: chat_records_check_driver chat|inline|reason\n";
    return 2;
  }
  while (auto input = read_oracle_frame()) {
    if (mode == "chat") {
      auto chat = read_chat_json(*input);
      if (chat.ok()) {
        write_oracle_frame("A");
        write_oracle_frame(chat_json(*chat));
        write_oracle_frame(zelto::json::write_compact(write_chat_value(*chat)));
      } else {
        write_oracle_frame("R");
        write_oracle_frame(chat.error().message());
        write_oracle_frame("");
      }
    } else if (mode == "inline") {
      auto image = read_inline_json(*input);
      if (image.ok()) {
        write_oracle_frame("A");
        write_oracle_frame(inline_cache_json(*image));
      } else {
        write_oracle_frame("R");
        write_oracle_frame(image.error().message());
      }
    } else {
      write_oracle_frame(inline_cache_json(InlineOutcome(zelto::Error(*input))));
    }
  }
  return 0;
}
