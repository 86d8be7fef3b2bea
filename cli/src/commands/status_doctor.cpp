/*
 * Produces two reports on this Device: a JSON status snapshot and a list of pass-or-fail checks.
 * The snapshot is taken from the App, with a store write failure added when no relay error is
 * present. For the checks, each function returns a `DoctorVerdict`, and `run_doctor_command`
 * prints them in a fixed order as they become known. The relay is the one check in two stages,
 * since the sign-in question is asked only once the relay has answered. Both reports pass their
 * text through escaping before it reaches the terminal.
 */
#include "cli/src/commands/status_doctor.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/json/printable_json.hpp"
#include "base/src/json/write.hpp"
#include "cli/src/commands/joined_text.hpp"
#include "runner/src/bots/local_review/confinement_support.hpp"
#include "runner/src/devices/sync/store_refusal.hpp"
#include "runner/src/devices/sync/sync_supervisor.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/store/write_check.hpp"
#include "runner/src/state/records/roster/api_event.hpp"

namespace zelto::commands {
namespace {

DoctorVerdict verdict(bool passed, std::string label, std::string detail) {
  return DoctorVerdict{passed, std::move(label), std::move(detail)};
}

// Whether a listener can take 127.0.0.1:{port}. SO_REUSEADDR as serve sets
// it, so connections of an earlier serve still in TIME_WAIT do not count as
// busy while a live listener still does.
bool port_is_free(std::uint16_t port) {
  const data_folder::FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Failing to get a socket at all is reported like a busy port.
  if (socket_fd.get() < 0) return false;
  const int on = 1;
  ::setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // Binding alone is not enough: with SO_REUSEADDR set, a bind can succeed beside another socket
  // on the same port, and the conflict may show only when listening.
  return ::listen(socket_fd.get(), 1) == 0;
}

}  // namespace

Status run_status_command(app::App& app, const WriteText& out) {
  json::Value snapshot = roster::status_snapshot(app);
  const json::Value* relay_error = snapshot.find("relay_error");
  // An error already in the snapshot is kept and the store is not tested. Otherwise a failed write
  // check is reported under the same "relay_error" key, so readers of the JSON find either problem
  // in one place.
  if (relay_error == nullptr || relay_error->is_null()) {
    if (Status writes = store::check_store_writes(app.store); !writes.ok()) {
      const roster::RelayError error{sync::cannot_store_text(writes.error()), false};
      snapshot.as_object().set("relay_error", roster::write_relay_error_value(error));
    }
  }
  // Names, titles and errors come from bots, peers and servers: the
  // terminal sees none of their controls, line breaks or hidden marks.
  out(json::printable_json(json::write_pretty(snapshot)) + "\n");
  return ok_status();
}

std::string doctor_line(const DoctorVerdict& verdict) {
  // Details quote servers, files and peers: a terminal must see no escape
  // sequence in them.
  return std::string(verdict.passed ? "✔" : "✘") + " " + verdict.label + ": " +
         text::escape_unprintable(verdict.detail) + "\n";
}

DoctorVerdict check_home(const std::filesystem::path& home) {
  std::error_code error;
  // The `error_code` overload does not throw; a path that cannot be examined gives false and so a
  // failed line.
  return verdict(std::filesystem::is_directory(home, error), "home", home.string());
}

DoctorVerdict check_identity(const app::App& app) {
  if (identity::holds_machine_record(app)) return verdict(true, "identity", "present");
  return verdict(false, "identity", "run `zelto identity new`");
}

DoctorVerdict check_port(std::uint16_t port) {
  // Passing means that nothing listens there, so this line fails while a serve is running on the
  // port.
  if (port_is_free(port)) return verdict(true, "port", std::to_string(port) + " free");
  return verdict(false, "port", std::to_string(port) + " busy (zelto serve running?)");
}

Task<DoctorVerdict> check_relay(relay_link::RelayClient& relay, std::optional<std::string> url) {
  // A missing URL counts as a failed verdict, which also keeps `run_doctor_command` from asking
  // about the sign-in.
  if (!url) co_return verdict(false, "relay", "not configured (ZELTO_RELAY_URL); single-Device mode");
  // Nothing in this function cancels the token, so the wait lasts until the fetch itself gives a
  // result.
  CancellationToken never;
  Task<Result<std::int64_t>> health = relay.fetch_relay_protocol(*url, never);
  const Result<std::int64_t> protocol = co_await std::move(health);
  // Any error is worded as unreachable and its own text is dropped. On success the protocol number
  // is not looked at; getting one is enough.
  if (!protocol) co_return verdict(false, "relay", *url + " unreachable");
  co_return verdict(true, "relay", *url);
}

// Expects the verdict of a relay that answered. It comes back unchanged unless the relay refuses
// this Device; then it becomes a failure whose detail is the old one, the URL, with the refusal
// text appended.
Task<DoctorVerdict> check_relay_standing(app::App& app, DoctorVerdict answered) {
  Task<bool> refused = sync::relay_refuses_sign_in(app);
  if (!co_await std::move(refused)) co_return answered;
  co_return verdict(false, "relay", answered.detail + std::string(relay_refuses_device_text));
}

DoctorVerdict check_providers(app::App& app) {
  const std::vector<std::string> ids =
      app.credentials.record.with_lock([](const credentials::Credentials& c) { return credentials::connected_provider_ids(c); });
  if (ids.empty()) return verdict(false, "providers", "none connected");
  return verdict(true, "providers", joined(ids, ", "));
}

DoctorVerdict check_mcp_json(const plugin_host::McpJsonState& state, const std::filesystem::path& path) {
  // A read error decides the verdict alone, without a look at the entries.
  if (state.read_error) return verdict(false, "mcp.json", *state.read_error);
  std::vector<std::string> problems;
  for (const auto& entry : state.entries) {
    // One faulty entry fails the whole check, but all faulty ones are named: two of them read "a:
    // first problem; b: second problem".
    if (entry.problem) problems.push_back(entry.name + ": " + *entry.problem);
  }
  if (!problems.empty()) return verdict(false, "mcp.json", joined(problems, "; "));
  const std::size_t count = state.entries.size();
  // An empty list passes as "0 servers in …"; only a count of exactly 1 takes the singular.
  return verdict(true, "mcp.json",
                 std::to_string(count) + (count == 1 ? " server" : " servers") + " in " + path.string());
}

Task<DoctorVerdict> check_confinement() {
  const local_review::ConfinementMechanism mechanism = co_await local_review::probe_command_confinement();
  // Any mechanism other than `none` passes, and the detail names the one that the probe found.
  co_return verdict(mechanism != local_review::ConfinementMechanism::none, "confinement",
                    std::string(local_review::confinement_text(mechanism)));
}

// Uses the same write check and failure wording as the status command, so both describe a store
// problem alike.
DoctorVerdict check_store(app::App& app) {
  const Status writes = store::check_store_writes(app.store);
  if (!writes.ok()) return verdict(false, "store", sync::cannot_store_text(writes.error()));
  return verdict(true, "store", "writes land");
}

Task<void> run_doctor_command(app::App& app, WriteText out) {
  // Each line goes out before the next check starts, so the local results are already visible
  // while the relay is being waited for.
  out(doctor_line(check_home(app.home)));
  out(doctor_line(check_identity(app)));
  out(doctor_line(check_port(app.port)));
  Task<DoctorVerdict> relay = check_relay(relay_link::relay_client(app), relay_link::relay_url(app));
  DoctorVerdict relay_verdict = co_await std::move(relay);
  // The second stage needs a relay that answered and a machine record to sign in with; without
  // either, the first verdict stands and exactly one relay line is printed.
  if (relay_verdict.passed && identity::holds_machine_record(app)) {
    Task<DoctorVerdict> standing = check_relay_standing(app, std::move(relay_verdict));
    relay_verdict = co_await std::move(standing);
  }
  out(doctor_line(relay_verdict));
  out(doctor_line(check_providers(app)));
  out(doctor_line(check_mcp_json(plugin_host::plugins_service(app).mcp_json_state(), data_folder::mcp_json_path(app.home))));
  Task<DoctorVerdict> confinement = check_confinement();
  out(doctor_line(co_await std::move(confinement)));
  // The write check is handed to `run_blocking` because it may wait on the disk. The lambda
  // borrows `app`, which stays valid because this coroutine awaits the result before it ends.
  out(doctor_line(co_await run_blocking([&app] { return check_store(app); })));
}

}  // namespace zelto::commands
