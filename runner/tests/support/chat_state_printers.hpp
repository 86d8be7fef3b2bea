// Test failures show chats, chat operations, files and notices as their
// compact JSON text.
#pragma once

#include <ostream>

#include "runner/src/state/records/chat.hpp"
#include "runner/src/state/records/chat_blob.hpp"
#include "runner/src/state/records/inline_image.hpp"
#include "runner/src/state/records/outgoing_file.hpp"
#include "runner/src/state/records/push_notice.hpp"

namespace zelto::chat {

void PrintTo(const ChatMeta& meta, std::ostream* out);
void PrintTo(const Chat& chat, std::ostream* out);
void PrintTo(const ChatUsage& usage, std::ostream* out);
void PrintTo(const Compaction& compaction, std::ostream* out);
void PrintTo(const ChatBlob& blob, std::ostream* out);
void PrintTo(const OutgoingFile& file, std::ostream* out);
void PrintTo(const Inline& image, std::ostream* out);
void PrintTo(const PushNotice& notice, std::ostream* out);

}  // namespace zelto::chat
