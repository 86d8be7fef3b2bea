// Sends one request to a serve on 127.0.0.1 with the one-request client and
// prints its outcome on one line, for the python fake serve:
//   request_client_driver PORT UPGRADE_LIMIT_MS
// prints "result {json}", "error reply {message}", "no serve" or
// "failed {error}". The listener's owner is looked up in the kernel's table.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "cli/src/request_client/request_running_serve.hpp"

int main(int argc, char** argv) {
  using namespace zelto;
  using namespace zelto::request_client;
  if (argc != 3) {
    std::fputs("usage: request_client_driver PORT UPGRADE_LIMIT_MS\n", stderr);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[1]));
  ServeClientOptions options;
  options.upgrade_limit = std::chrono::milliseconds(std::stoul(argv[2]));
  json::Object params;
  params.set("name", json::Value("fs"));
  Runtime runtime;
  const ServeOutcome outcome =
      runtime.block_on(request_running_serve(port, "mcp.reload", json::Value(std::move(params)), options));
  std::string line;
  if (const auto* result = std::get_if<ServedResult>(&outcome)) {
    line = "result " + json::write_compact(result->value);
  } else if (const auto* reply = std::get_if<ServeErrorReply>(&outcome)) {
    line = "error reply " + reply->message;
  } else if (std::holds_alternative<NoServe>(outcome)) {
    line = "no serve";
  } else {
    line = "failed " + std::get<FailedExchange>(outcome).error.message();
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
