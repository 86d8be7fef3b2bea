// The in-process fake relay as a program of its own, for tests that run the
// built binary (two Devices pairing, syncing): it listens on 127.0.0.1,
// prints its URL as the first line and serves until its input closes.
#include <iostream>
#include <string>

#include "runner/tests/support/fake_relay.hpp"

int main() {
  zelto::testing::FakeRelay relay;
  std::cout << relay.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
