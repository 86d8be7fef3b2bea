/*
 * Turns a stored attachment into an outbox entry. The id becomes a path, the file is read whole
 * within a size bound and sealed under the account key, and queue_file_blob then names the entry
 * and queues it.
 */
#include "runner/src/state/relay_link/attachment_uploads.hpp"

#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/files/file_copy.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/outbox.hpp"

namespace zelto::relay_link {

Result<std::filesystem::path> attachment_file_path(const std::filesystem::path& home, std::string_view attachment_id) {
  return files::stored_file_path(home, attachment_id);
}

Status upload_attachment(app::App& app, const std::optional<std::string>& chat_id, std::string_view attachment_id) {
  auto path = attachment_file_path(app::home(app), attachment_id);
  if (!path.ok()) return std::move(path).error();
  const auto key = identity::load_account_key(app);
  // Without a key there is nothing to seal with, which counts as success. The id is checked before
  // this, so a bad one fails either way.
  if (!key) return {};
  // Nothing larger than an attachment may be is sealed whole into memory.
  auto bytes = files::read_bounded_regular_file(*path, chat::max_attachment_size);
  if (!bytes.ok()) return std::move(bytes).error();
  auto sealed = identity::sealer(app).seal_envelope(*key, "file", *bytes);
  if (!sealed.ok()) return std::move(sealed).error();
  queue_file_blob(app, attachment_id, chat_id, std::move(*sealed));
  return {};
}

void queue_file_blob(app::App& app, std::string_view attachment_id, const std::optional<std::string>& chat_id,
                     std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry;
  // The attachment's own id is the entry's id, not a fresh one, so queueing the file again moves
  // one applied id to the newest end instead of adding a second.
  entry.id = std::string(attachment_id);
  entry.kind = "file";
  entry.ciphertext = std::move(ciphertext);
  if (chat_id) entry.group_name = store::chat_group_name(*chat_id);
  (void)enqueue_outbox_entry(app, entry);
}

}  // namespace zelto::relay_link
