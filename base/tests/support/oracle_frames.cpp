/*
 * Reads and writes byte-counted frames on the standard streams, so a payload may itself hold
 * newlines or zero bytes; a header that is not a number makes std::stoull throw.
 */
#include "base/tests/support/oracle_frames.hpp"

#include <iostream>

namespace zelto::testing {

std::optional<std::string> read_oracle_frame() {
  std::string header;
  if (!std::getline(std::cin, header)) return std::nullopt;
  std::string bytes(std::stoull(header), '\0');
  std::cin.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_oracle_frame(std::string_view bytes) {
  std::cout << bytes.size() << '\n';
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zelto::testing
