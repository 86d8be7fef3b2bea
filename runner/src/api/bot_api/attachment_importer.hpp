// Importing a file the client names as an attachment, as a bot's avatar is
// imported: one interface, so that the bot method tests see which values
// reached the import.
#pragma once

#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"

namespace zelto::app {
class App;
}

namespace zelto::bot_api {

class AttachmentImporter {
 public:
  virtual ~AttachmentImporter() = default;
  // Copies the file into the data folder's `files` folder as an attachment
  // (id, name, MIME type, size, image size), or fails with the text the
  // client sees.
  virtual Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) = 0;
};

// This build's: the App's files folder (files::import_attachment_file).
class StoredFileImport final : public AttachmentImporter {
 public:
  Result<chat::Attachment> import_attachment_file(app::App& app, const chat::OutgoingFile& file) override;
};

}  // namespace zelto::bot_api
