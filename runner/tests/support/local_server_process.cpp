/*
 * Starts a server as a child process, learns its port from the first line of its output and builds
 * URLs from it. The scripted HTTP server adds a config file written before the start and a log
 * with one JSON object per line, which is read afresh on each query. The remaining helpers pick a
 * header out of a logged request and build the config of a sign-in server.
 */
#include "runner/tests/support/local_server_process.hpp"

#include <unistd.h>

#include <fstream>
#include <optional>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/process/child_process.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::testing {

// Defined here so that the header needs no process include. `process` stays empty when the start
// failed.
struct LocalServerProcess::Child {
  std::optional<process::ChildProcess> process;
};

LocalServerProcess::LocalServerProcess(std::string program, std::vector<std::string> args,
                                       process::EnvPairs environment)
    : child_(new Child) {
  process::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.environment = process::Environment::inherited();
  // Applied on top of the inherited environment, so a given name replaces the inherited value.
  for (const auto& [name, value] : environment) options.environment.set(name, value);
  auto started = process::spawn_blocking(options);
  // Leaves the port at 0 and the child empty, which the destructor checks before killing.
  if (!started) return;
  child_->process.emplace(std::move(*started));
  // The first line is the port; read byte by byte so nothing after it is
  // taken from the pipe.
  std::string line;
  char c = 0;
  // The reads below block until the server has printed its line, closed its output or sent 16
  // characters; a port has at most 5 digits.
  const int fd = child_->process->stdout_pipe().get();
  while (line.size() < 16 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  try {
    // `stoi` throws on an empty line, as when the server exits without printing; the port is then
    // 0, the same as for a failed start.
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  } catch (...) {
    port_ = 0;
  }
}

LocalServerProcess::~LocalServerProcess() {
  // Kills the tree, not just the direct child, so processes the server started end too.
  if (child_->process) child_->process->kill_tree();
  delete child_;
}

std::string LocalServerProcess::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Also writes the config file. The temporary stream is closed at the end of its statement, so the
// file is complete before the process that reads it starts.
std::vector<std::string> ScriptedHttpServer::arguments(const std::filesystem::path& folder, const json::Value& config) {
  const std::filesystem::path config_path = folder / "http_server_config.json";
  std::ofstream(config_path) << json::write_compact(config);
  return {source_path("runner/tests/plugins/mcp/http_scripted_server.py").string(), config_path.string(),
          (folder / "http_server_log.jsonl").string()};
}

// `arguments` runs while `process_` is initialized, so `folder` must already exist. The log path
// here has to match the one passed there.
ScriptedHttpServer::ScriptedHttpServer(const std::filesystem::path& folder, const json::Value& config)
    : log_(folder / "http_server_log.jsonl"), process_(python3_program(), arguments(folder, config)) {}

std::vector<json::Value> ScriptedHttpServer::requests() const {
  std::vector<json::Value> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    // Lines that do not parse are skipped, such as one the server is still writing.
    if (auto parsed = json::parse(line)) out.push_back(std::move(*parsed));
  }
  return out;
}

std::vector<json::Value> ScriptedHttpServer::requests(std::string_view method, std::string_view path) const {
  std::vector<json::Value> out;
  // The loop owns this fresh list, so matching requests can be moved out of it.
  for (json::Value& request : requests()) {
    const json::Value* m = request.find("method");
    const json::Value* p = request.find("path");
    if (m && p && m->as_string() == method && p->as_string() == path) out.push_back(std::move(request));
  }
  return out;
}

std::string logged_header(const json::Value& request, std::string_view name) {
  const json::Value* headers = request.find("headers");
  const json::Value* value = headers ? headers->find(name) : nullptr;
  if (value == nullptr) return {};
  // The log may hold a header as a list or as a single string. A list ["a", "b"] gives "a"; an
  // empty list or another type gives "".
  if (value->is_array()) return value->as_array().empty() ? std::string() : value->as_array().front().as_string();
  return value->is_string() ? value->as_string() : std::string();
}

namespace {

// Wraps the answer in a list of one, the form in which each route below holds its answers.
json::Value one_answer(int status, json::Value body, double delay = 0) {
  return json::Value(json::Array{json::Value(json::Object{
      {"status", json::Value(status)}, {"body", std::move(body)}, {"delay", json::Value(delay)}})});
}

}  // namespace

// The port is unknown until the server runs, so the metadata carries "{base}" in place of an
// address. Only /mcp gets `probe_delay`; /authorize is named under "approve" and has no route.
json::Value approving_oauth_server(double probe_delay) {
  json::Object metadata{{"issuer", json::Value("{base}")},
                        {"authorization_endpoint", json::Value("{base}/authorize")},
                        {"token_endpoint", json::Value("{base}/token")},
                        {"code_challenge_methods_supported", json::Value(json::Array{json::Value("S256")})}};
  json::Object tokens{{"access_token", json::Value("access-1")},
                      {"token_type", json::Value("bearer")},
                      {"refresh_token", json::Value("refresh-1")},
                      {"expires_in", json::Value(3600)}};
  return json::Value(json::Object{
      {"approve", json::Value("/authorize")},
      {"routes", json::Value(json::Object{{"/mcp", one_answer(200, json::Value(""), probe_delay)},
                                          {"/meta", one_answer(200, json::Value(std::move(metadata)))},
                                          {"/token", one_answer(200, json::Value(std::move(tokens)))}})}});
}

}  // namespace zelto::testing
