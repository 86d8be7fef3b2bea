// Test failures show chats, chat operations, files and notices as their
// compact JSON text.
#pragma once

#include <ostream>

#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/chat/inline_image.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"
#include "runner/src/state/records/chat/push_notice.hpp"

namespace zelto::chat {

// GoogleTest looks for exactly this shape, a const reference and a stream pointer. A test that
// compares these types has to include this header, because where no overload is visible GoogleTest
// falls back to its generic printing, often raw bytes.
void PrintTo(const ChatMeta& meta, std::ostream* out);
void PrintTo(const Chat& chat, std::ostream* out);
void PrintTo(const ChatUsage& usage, std::ostream* out);
void PrintTo(const Compaction& compaction, std::ostream* out);
void PrintTo(const ChatBlob& blob, std::ostream* out);
void PrintTo(const OutgoingFile& file, std::ostream* out);
void PrintTo(const Inline& image, std::ostream* out);
void PrintTo(const PushNotice& notice, std::ostream* out);

}  // namespace zelto::chat
