/*
 * Hands the outgoing file and the App's home folder to the files module and returns its attachment
 * or failure unchanged.
 */
#include "runner/src/api/bot_api/attachment_importer.hpp"

#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/files/attachment_import.hpp"

namespace zelto::bot_api {

Result<chat::Attachment> StoredFileImport::import_attachment_file(app::App& app, const chat::OutgoingFile& file) {
  return files::import_attachment_file(app::home(app), file);
}

}  // namespace zelto::bot_api
