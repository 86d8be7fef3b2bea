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

#include "agent/src/json/parse.hpp"
#include "agent/src/json/scalar_text.hpp"
#include "agent/src/json/write.hpp"

namespace {

std::optional<std::string> read_frame() {
  std::string header;
  if (!std::getline(std::cin, header)) return std::nullopt;
  std::string bytes(std::stoull(header), '\0');
  std::cin.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_frame(std::string_view bytes) {
  std::cout << bytes.size() << '\n';
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelto::json;
  std::ios::sync_with_stdio(false);
  std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "parse" && mode != "string" && mode != "float") {
    std::cerr << "usage: json_check_driver parse|string|float\n";
    return 2;
  }
  while (auto input = read_frame()) {
    if (mode == "parse") {
      auto value = parse(*input);
      if (value.ok()) {
        write_frame("A");
        write_frame(write_compact(*value));
        write_frame(write_pretty(*value));
      } else {
        write_frame("R");
        write_frame(value.error().message());
        write_frame("");
      }
    } else if (mode == "string") {
      std::string out;
      write_json_string(out, *input);
      write_frame(out);
    } else {
      write_frame(float_text(std::bit_cast<double>(std::stoull(*input, nullptr, 16))));
    }
  }
  return 0;
}
