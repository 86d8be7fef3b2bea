// Runs our parser and writers over cases that an outside oracle script sends
// on standard input, and sends the results back on standard output.
//
//   json_check_driver parse   each case is a JSON text; the reply is "A",
//                             the compact text and the pretty text, or "R",
//                             the fault message and an empty field
//   json_check_driver string  each case is bytes; the reply is the JSON
//                             string literal we write for them
//   json_check_driver float   each case is 16 hex digits of a double's bits;
//                             the reply is our text of that double
//
// Every case and every reply field is framed as "{byte count}\n{bytes}".
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <bit>

#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/oracle_frames.hpp"

int main(int argc, char** argv) {
  using namespace zelto::json;
  using zelto::testing::read_oracle_frame;
  using zelto::testing::write_oracle_frame;
  std::ios::sync_with_stdio(false);
  std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "parse" && mode != "string" && mode != "float") {
    std::cerr << "usage: json_check_driver parse|string|float\n";
    return 2;
  }
  while (auto input = read_oracle_frame()) {
    if (mode == "parse") {
      auto value = parse(*input);
      if (value.ok()) {
        write_oracle_frame("A");
        write_oracle_frame(write_compact(*value));
        write_oracle_frame(write_pretty(*value));
      } else {
        write_oracle_frame("R");
        write_oracle_frame(value.error().message());
        write_oracle_frame("");
      }
    } else if (mode == "string") {
      std::string out;
      write_json_string(out, *input);
      write_oracle_frame(out);
    } else {
      write_oracle_frame(float_text(std::bit_cast<double>(std::stoull(*input, nullptr, 16))));
    }
  }
  return 0;
}
