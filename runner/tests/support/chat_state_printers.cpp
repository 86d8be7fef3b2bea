/*
 * Writes chats, their metadata, usage, compactions, blobs, files, images and notices to the stream
 * GoogleTest passes in. Each overload leaves the text to `json::to_json`, so a failure message
 * shows the fields that the record's JSON form has.
 */
#include "runner/tests/support/chat_state_printers.hpp"

namespace zelto::chat {

void PrintTo(const ChatMeta& meta, std::ostream* out) { *out << json::to_json(meta); }
void PrintTo(const Chat& chat, std::ostream* out) { *out << json::to_json(chat); }
void PrintTo(const ChatUsage& usage, std::ostream* out) { *out << json::to_json(usage); }
void PrintTo(const Compaction& compaction, std::ostream* out) { *out << json::to_json(compaction); }
void PrintTo(const ChatBlob& blob, std::ostream* out) { *out << json::to_json(blob); }
void PrintTo(const OutgoingFile& file, std::ostream* out) { *out << json::to_json(file); }
void PrintTo(const Inline& image, std::ostream* out) { *out << json::to_json(image); }
void PrintTo(const PushNotice& notice, std::ostream* out) { *out << json::to_json(notice); }

}  // namespace zelto::chat
