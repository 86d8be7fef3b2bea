#include "base/tests/support/bash_child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zelto::testing {

process::SpawnOptions bash_options(std::string command) {
  process::SpawnOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", std::move(command)};
  options.environment = process::Environment::inherited();
  return options;
}

std::optional<process::ExitStatus> wait_for_child(process::ChildProcess& child) {
  boost::asio::io_context io;
  std::optional<process::ExitStatus> status;
  boost::asio::co_spawn(io, [&]() -> Task<void> { status = co_await child.wait(); }, boost::asio::detached);
  io.run();
  return status;
}

}  // namespace zelto::testing
