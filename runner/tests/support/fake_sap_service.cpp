/*
 * Starts a Python script as a child process and drives it over plain HTTP on the loopback address.
 * The constructor learns the port from the first line the child prints, and each later operation
 * opens its own connection through control(), which hands back the reply's body without looking at
 * its status. The scripting calls send a JSON entry and ignore the answer, while the reading calls
 * parse it and turn an unusable one into an empty result. The destructor stops the child and waits
 * for it.
 */
#include "runner/tests/support/fake_sap_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::testing {
namespace {

// Takes a pointer so that the result of find() can be passed straight in: a missing key and a
// value that is no string both give "".
std::string text_of(const json::Value* value) { return value && value->is_string() ? value->as_string() : ""; }

}  // namespace

std::string SapRequest::path() const {
  auto value = json::parse(body);
  if (!value.ok()) return "";
  return text_of(value->find("path"));
}

FakeSapService::FakeSapService() {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  // Built before the fork, which leaves the child only its redirection, its closes and the exec.
  // If the exec fails, _exit leaves without running the parent's exit handlers or flushing its
  // copied buffers.
  const std::string script = source_path("runner/tests/sap/outside/fake_sap_service.py").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // With the parent's write end closed, a child that exits before printing gives end of file here,
  // so the line stays empty and the constructor throws instead of waiting on.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) throw std::runtime_error("the fake SAP service did not start");
  port_ = static_cast<std::uint16_t>(std::stoi(line));
}

FakeSapService::~FakeSapService() {
  // kill() with -1 would signal every process the user may signal, so only a real child id gets
  // through. The wait reaps the child, and the destructor blocks until it has exited.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FakeSapService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeSapService::control(std::string_view method, std::string_view target, std::string_view body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the fake SAP service");
  }
  // The length is sent for an empty body too, as 0, so the service knows where each request ends.
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  // One send may take only part of the request, so the loop goes on from the first unsent byte.
  // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the whole test
  // process.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  // The service answers with Content-Length and keeps the connection until
  // the client closes it, so read to the end of the announced body.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    // Searched from the start after every read, because the blank line may arrive split between
    // two of them.
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const std::size_t length_at = reply.find("Content-Length: ");
    // A match behind the head would be text inside the body, not the header.
    if (length_at == std::string::npos || length_at > head_end) continue;
    // 16 is the length of "Content-Length: ", and stoul stops at the line's end. With the blank
    // line at 60 and a length of 25, the reply is complete at 60 + 4 + 25 = 89 bytes.
    const std::size_t length = std::stoul(reply.substr(length_at + 16));
    if (reply.size() >= head_end + 4 + length) break;
  }
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);
}

void FakeSapService::script(std::string_view path, int status, std::string_view body, int times) {
  json::Object entry;
  entry.set("path", std::string(path));
  entry.set("status", status);
  entry.set("body", std::string(body));
  entry.set("times", times);
  control("POST", "/control/script", json::write_compact(json::Value(std::move(entry))));
}

void FakeSapService::script_delay(std::string_view path, double delay_seconds) {
  json::Object entry;
  entry.set("path", std::string(path));
  entry.set("delay", delay_seconds);
  // A plain success body, so that the delay is what the caller notices.
  entry.set("body", std::string(R"({"status":"success","value":null})"));
  control("POST", "/control/script", json::write_compact(json::Value(std::move(entry))));
}

void FakeSapService::script_drop(std::string_view path) {
  json::Object entry;
  entry.set("path", std::string(path));
  entry.set("drop", true);
  control("POST", "/control/script", json::write_compact(json::Value(std::move(entry))));
}

void FakeSapService::configure(const json::Value& settings) {
  control("POST", "/control/config", json::write_compact(settings));
}

void FakeSapService::accept_refresh_token(std::string_view token) {
  json::Object entry;
  entry.set("refreshToken", std::string(token));
  control("POST", "/control/refresh", json::write_compact(json::Value(std::move(entry))));
}

std::string FakeSapService::mint(const json::Value& claims) {
  auto answer = json::parse(control("POST", "/control/mint", json::write_compact(claims)));
  return answer.ok() ? text_of(answer->find("token")) : "";
}

std::vector<SapRequest> FakeSapService::requests() {
  std::vector<SapRequest> out;
  auto log = json::parse(control("GET", "/control/log", ""));
  if (!log.ok() || !log->is_array()) return out;
  for (const json::Value& entry : log->as_array()) {
    // The headers start empty and are filled below. A field that is missing or no string becomes
    // "" and the entry is still kept, so the number of requests matches the log.
    SapRequest request{text_of(entry.find("method")), text_of(entry.find("target")), {}, text_of(entry.find("body"))};
    if (const json::Value* headers = entry.find("headers"); headers && headers->is_array()) {
      for (const json::Value& line : headers->as_array()) request.headers.push_back(text_of(&line));
    }
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<SapRequest> FakeSapService::requests_for(std::string_view path) {
  std::vector<SapRequest> out;
  // requests() builds a new vector for each call, so its elements can be moved out without losing
  // anything.
  for (SapRequest& request : requests()) {
    if (request.path() == path) out.push_back(std::move(request));
  }
  return out;
}

std::vector<json::Value> FakeSapService::opened() {
  auto log = json::parse(control("GET", "/control/opened", ""));
  if (!log.ok() || !log->is_array()) return {};
  return log->as_array();
}

}  // namespace zelto::testing
