// A browser stand-in for the loopback listeners: exact bytes over a plain
// blocking socket to 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Everything until the server closes, or what came within `seconds`.
  std::string read_all(int seconds = 10);
  // Closes with a reset instead of a clean end.
  void reset();

 private:
  int fd_ = -1;
};

// One request and its whole answer.
std::string exchange(std::uint16_t port, std::string_view request);

}  // namespace zelto::testing
