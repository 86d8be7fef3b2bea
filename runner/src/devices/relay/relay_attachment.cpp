/*
 * Brings an attachment's file into the local store, from the relay when it is not there yet.
 * fetch_relay_attachment settles the path, the relay and the keys first, then streams the sealed
 * bytes through an EnvelopeFile into a pending file. The file is committed under the attachment's
 * id only after the envelope has finished and the size and digest agree with the record, so a
 * broken or mistaken download does not take the attachment's place.
 */
#include "runner/src/devices/relay/relay_attachment.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "runner/src/devices/relay/relay_file_download.hpp"
#include "runner/src/devices/relay/relay_http_client.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/files/file_digest.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/sealing/envelope_file.hpp"

namespace zelto::relay {
namespace {

constexpr std::uint16_t not_found_status = 404;

Status check_attachment_bytes(int fd, const chat::Attachment& attachment) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) return fail(data_folder::last_system_error());
  // The size is compared first because it costs no read of the content, while the digest has to go
  // through the whole file.
  if (static_cast<std::uint64_t>(status.st_size) != attachment.size) return fail(not_that_attachment_text(attachment.name));
  // A record without a digest is accepted on its size alone.
  if (!attachment.sha256) return ok_status();
  Result<std::string> digest = files::file_sha256_hex(fd);
  if (!digest.ok()) return std::move(digest).error();
  if (*digest != *attachment.sha256) return fail(not_that_attachment_text(attachment.name));
  return ok_status();
}

}  // namespace

std::string not_that_attachment_text(std::string_view name) {
  return "the relay's copy of " + std::string(name) + " is not that attachment";
}

std::string relay_lost_attachment_text(std::string_view name) {
  return "the relay no longer has " + std::string(name);
}

std::string invalid_attachment_id_for_text(std::string_view name) {
  return std::string(files::invalid_attachment_id_text) + " for " + std::string(name);
}

Task<Result<std::filesystem::path>> fetch_relay_attachment(app::App& app, relay::RelayMachineAccess& access,
                                                           const chat::Attachment& attachment) {
  // stored_file_path refuses an id that is no plain file name.
  Result<std::filesystem::path> path = files::stored_file_path(app::home(app), attachment.id);
  if (!path.ok()) co_return fail(invalid_attachment_id_for_text(attachment.name));
  // A file already in the store is returned at once, which works without a relay or a pairing and
  // does not compare it with the record again.
  if (files::stored_file_exists(app::home(app), attachment.id)) co_return std::move(*path);

  const std::optional<std::string> relay = relay_link::relay_url(app);
  if (!relay) co_return fail(std::string(no_relay_configured_text));
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) co_return fail(std::string(not_paired_text));
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!machine_keys.ok()) co_return fail(std::move(machine_keys).error());
  // Both secrets are decoded before the network is used, so an unreadable one fails early: the
  // machine keys obtain the token, the account key opens the envelope.
  const Result<keys::SecretKey> account_key = keys::decode_secret32(machine->account_dek);
  if (!account_key.ok()) co_return fail(account_key.error());

  auto token = co_await access.relay_token_or_attest(app, *relay, std::move(*machine_keys));
  if (!token.ok()) co_return fail(token.error().to_error());
  // The id has passed as a file name, but the URL has rules of its own and can still refuse it.
  auto segment = relay::relay_path_segment(attachment.id);
  if (!segment.ok()) co_return fail(segment.error().to_error());
  relay::RelayCall call;
  call.url = *relay + "/v1/files/" + *segment;
  call.bearer = std::move(*token);
  call.timeout = relay::relay_file_timeout;
  // Streamed into the file's temporary rather than held: a file of 100 MiB
  // would otherwise cost as much fresh memory, which takes longer to come
  // by than the download itself. The temporary goes unless committed.
  Result<data_folder::PendingFile> pending = files::start_stored_file(app::home(app), attachment.id);
  if (!pending.ok()) co_return fail(std::move(pending).error());
  sealing::EnvelopeFile envelope(account_key->bytes(), sealing::kind_file, pending->fd());
  // The sink refers to envelope, which in turn was given pending's descriptor. Both are locals of
  // this coroutine and so outlive the awaited stream; keep them declared before it.
  const relay::OctetSink into_file = [&envelope](std::string_view piece) { return envelope.add(piece); };
  auto sealed = co_await relay::stream_relay_octets(relay_link::relay_client(app).client_state(), std::move(call),
                                                    max_sealed_attachment_size, into_file);
  if (!sealed.ok()) {
    // Only a 404 is reported as a lost file; a failure with another status or none keeps the
    // relay's own error.
    if (sealed.error().status == not_found_status) co_return fail(relay_lost_attachment_text(attachment.name));
    co_return fail(sealed.error().to_error());
  }
  // finish has to follow the last piece and precede the check below, which measures the content in
  // the pending file.
  if (const Status opened = envelope.finish(); !opened.ok()) co_return fail(opened.error());
  // Every file is sealed under the same key and kind: only the record's
  // size and digest say these bytes are this attachment's and not another's.
  if (const Status same = check_attachment_bytes(pending->fd(), attachment); !same.ok()) co_return fail(same.error());
  // The commit comes last: a call that failed earlier has put no file under the id, so the next
  // one does not find it stored and starts the download over.
  if (const Status written = files::commit_stored_file(app::home(app), attachment.id, *pending); !written.ok()) {
    co_return fail(written.error());
  }
  co_return std::move(*path);
}

}  // namespace zelto::relay
