/*
 * Creates, restores or prints this Device's identity. `run_identity_command` picks the body by the
 * command's variant. The two that write first pass `check_writable`, then refuse if a machine
 * record already exists, so an existing identity is not overwritten; restore also wants a relay
 * URL before it asks for the phrase. Showing only reads, so it runs without those checks. The
 * phrase reader is passed in as a function, which lets restore call it late and lets a caller
 * replace it.
 */
#include "cli/src/commands/identity_commands.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/json/scalar_text.hpp"
#include "cli/src/commands/joined_text.hpp"
#include "cli/src/commands/read_api_key.hpp"
#include "runner/src/devices/identity_restore/restore_identity.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/lead_bot.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/secret_key.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"

namespace zelto::commands {
namespace {

constexpr std::string_view wrong_length_text = "Backup phrase has the wrong length";

// Reads to the end of the input, refusing what is longer than the limit.
Result<std::string> read_piped(int input) {
  std::string text;
  std::array<std::uint8_t, 512> chunk{};
  // The buffer holds pieces of the phrase: it is wiped on every way out.
  struct Wipe {
    // Points at `chunk`, which is declared earlier and is therefore still alive when this
    // destructor runs.
    std::span<std::uint8_t> bytes;
    ~Wipe() { keys::wipe_bytes(bytes); }
  } wipe{chunk};
  for (;;) {
    const ssize_t got = ::read(input, chunk.data(), chunk.size());
    // A signal interrupted the read before any byte arrived; nothing is lost by reading again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      keys::wipe_bytes(text);
      return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(got));
    // Checked after each chunk, so at most 4096 + 512 = 4608 bytes are ever held. Exactly 4096
    // bytes pass. The text is returned as read, with any final line feed still in it.
    if (text.size() > piped_phrase_limit) {
      keys::wipe_bytes(text);
      return fail(std::string(wrong_length_text));
    }
  }
  return text;
}


// The checks of new and restore that need nothing from the user.
Status check_writable(const app::App& app) {
  if (app::serve_running(app)) return fail(serve_is_using_text(app::home(app)));
  return ok_status();
}

Task<Status> identity_new(std::shared_ptr<app::App> app, cli::IdentityNew command, CommandIo& io) {
  ZELTO_CO_TRY_STATUS(check_writable(*app));
  if (identity::holds_machine_record(*app)) co_return fail(identity_new_again_text(app::home(*app)));
  // The lambda borrows `app` and `command`; both are by-value parameters kept in the coroutine's
  // frame, so they stay valid while the blocking work runs.
  auto groups = co_await run_blocking(
      [&] { return identity::create_identity(*app, std::move(command.name), identity::roster_add_bot()); });
  if (!groups.ok()) co_return fail(std::move(groups).error());
  std::string text = "Identity created on this Device.\n\nBackup phrase (write it down; it is the identity):\n\n  ";
  text += joined(*groups, " ");
  text += "\n\n";
  for (std::string& group : *groups) keys::wipe_bytes(group);
  // Printed before any relay work, because the identity already exists by now: a slow or failing
  // sync must not keep the user from seeing the phrase.
  io.out(text);
  keys::wipe_bytes(text);
  if (!relay_link::relay_url(*app)) {
    io.out(no_relay_hint_text);
    co_return ok_status();
  }
  // A null `io.sync` falls back to the supervisor that does not sync. What the brief sync returns
  // is not looked at, so the command succeeds once the identity is made.
  request_client::BriefSyncSupervisor& sync = io.sync ? *io.sync : request_client::no_sync_supervisor();
  co_await request_client::run_brief_sync(app, sync);
  co_return ok_status();
}

Task<Status> identity_restore(std::shared_ptr<app::App> app, cli::IdentityRestore command, CommandIo& io,
                              ReadPhrase read_phrase) {
  ZELTO_CO_TRY_STATUS(check_writable(*app));
  // Asked before the phrase, so nobody types it for nothing.
  if (identity::holds_machine_record(*app)) co_return fail(std::string(identity_restore::already_has_identity_text));
  if (!relay_link::relay_url(*app)) co_return fail(std::string(identity_restore::relay_url_needed_text));
  std::string phrase;
  // Words given on the command line take precedence, and the reader is then not called. The words
  // "one" and "two" become "one two", and each word is wiped once it has been joined.
  if (command.phrase.empty()) {
    auto read = read_phrase();
    if (!read.ok()) co_return fail(std::move(read).error());
    phrase = std::move(*read);
  } else {
    phrase = joined(command.phrase, " ");
    for (std::string& word : command.phrase) keys::wipe_bytes(word);
  }
  // restore_identity wipes the phrase it is given.
  const Status restored = co_await identity_restore::restore_identity(*app, std::move(command.name), std::move(phrase));
  if (!restored.ok()) co_return restored;
  io.out(restored_text);
  co_return ok_status();
}

}  // namespace

std::string serve_is_using_text(const std::filesystem::path& home) {
  std::string text = "A zelto serve is using ";
  // A path is raw bytes and need not be valid UTF-8, so it is repaired on its way into the
  // message.
  json::append_repaired_utf8(text, home.native());
  text += ". Stop it first, or do this from the app.";
  return text;
}

std::string identity_new_again_text(const std::filesystem::path& home) {
  // A new identity in this folder would replace its roster, so the old chats
  // would no longer show: a fresh start goes into a folder of its own.
  std::string text(identity_restore::already_has_identity_text);
  text += " `zelto identity show` prints it; its chats and bots are in ";
  json::append_repaired_utf8(text, home.native());
  text += ".\n"
          "To start over, or to restore another identity from its backup phrase, use a data folder of its own "
          "and leave this one as it is:\n"
          "  zelto --home ~/.zelto-new identity new\n"
          "  zelto --home ~/.zelto-new identity restore\n"
          "and give that --home (or ZELTO_HOME) to every command, zelto serve included.";
  return text;
}

Result<std::string> read_backup_phrase(int input, int prompt) {
  // Any answer but 1 takes the piped path, including a bad descriptor, which then fails in `read`
  // with that error's text.
  if (::isatty(input) == 1) return read_hidden_line(input, prompt, backup_phrase_prompt);
  return read_piped(input);
}

Result<std::string> read_backup_phrase_from_stdin() { return read_backup_phrase(STDIN_FILENO, STDERR_FILENO); }

// Having no identity is an answer, not an error: the hint is printed and the status is ok.
Status run_identity_show(const app::App& app, const WriteText& out) {
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) {
    out(no_identity_show_text);
    return ok_status();
  }
  out("identity id:   " + identity::short_fingerprint(machine->identity_pubkey) + "\n");
  out("identity key:  " + machine->identity_pubkey + "\n");
  // The machine's public key is derived from the stored secret, and only the public half is
  // printed. If the secret cannot be parsed the command fails here, after the two identity lines
  // have already gone out.
  const keys::MachineKeys keys = ZELTO_TRY(keys::machine_keys_from_text(machine->machine_secret));
  std::string text = "machine key:   " + keys.signing_public_key_text() + "\n";
  text += "device name:   " + machine->name + " (" + machine->os + ")\n";
  text += std::string("holds master:  ") + (identity::holds_identity_file(app) ? "true" : "false") + "\n";
  text += std::string("registered:    ") + (machine->registered ? "true" : "false") + "\n";
  out(text);
  return ok_status();
}

// `io` is held by reference, so it must outlive the returned task; `app`, `command` and
// `read_phrase` are owned by it. Whatever is neither new nor restore is treated as show, so a new
// alternative needs a branch before the last line.
Task<Status> run_identity_command(std::shared_ptr<app::App> app, cli::IdentityCommand command, CommandIo& io,
                                  ReadPhrase read_phrase) {
  if (auto* created = std::get_if<cli::IdentityNew>(&command)) {
    co_return co_await identity_new(std::move(app), std::move(*created), io);
  }
  if (auto* restore = std::get_if<cli::IdentityRestore>(&command)) {
    co_return co_await identity_restore(std::move(app), std::move(*restore), io, std::move(read_phrase));
  }
  co_return run_identity_show(*app, io.out);
}

}  // namespace zelto::commands
