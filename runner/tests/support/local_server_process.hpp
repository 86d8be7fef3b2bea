// A test server in a child process of its own (python3 or node), which
// prints the port it listens on, 127.0.0.1, as its first line; ended with
// its whole process tree when the handle goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "base/src/process/environment.hpp"

namespace zelto::testing {

class LocalServerProcess {
 public:
  LocalServerProcess(std::string program, std::vector<std::string> args, process::EnvPairs environment = {});
  ~LocalServerProcess();
  LocalServerProcess(const LocalServerProcess&) = delete;
  LocalServerProcess& operator=(const LocalServerProcess&) = delete;

  // 0 when it did not start.
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path) const;

 private:
  struct Child;
  Child* child_ = nullptr;
  std::uint16_t port_ = 0;
};

// The config of an authorization server that approves every sign-in at
// once: /meta (its metadata), /authorize (approving), /token (tokens
// "access-1" and "refresh-1") and an MCP endpoint whose probe answers after
// `probe_delay` seconds.
json::Value approving_oauth_server(double probe_delay = 0);

// runner/tests/plugins/mcp/http_scripted_server.py with `config` (its keys are
// listed there), logging into a file of `folder`.
class ScriptedHttpServer {
 public:
  ScriptedHttpServer(const std::filesystem::path& folder, const json::Value& config);

  std::uint16_t port() const { return process_.port(); }
  std::string url(std::string_view path) const { return process_.url(path); }
  // Every request so far, oldest first.
  std::vector<json::Value> requests() const;
  // Those of one method and path.
  std::vector<json::Value> requests(std::string_view method, std::string_view path) const;

 private:
  static std::vector<std::string> arguments(const std::filesystem::path& folder, const json::Value& config);
  std::filesystem::path log_;
  LocalServerProcess process_;
};

// A header of a logged request ("" when absent; the first of several).
std::string logged_header(const json::Value& request, std::string_view name);

}  // namespace zelto::testing
