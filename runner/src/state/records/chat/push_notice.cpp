/*
 * Writes a push notice as compact JSON, onto a caller's buffer or as a new string, and reads one
 * back from text.
 */
#include "runner/src/state/records/chat/push_notice.hpp"

namespace zelto::chat {

void write_push_notice_json(std::string& out, const PushNotice& notice) { json::append_json(out, notice); }

std::string push_notice_json(const PushNotice& notice) { return json::to_json(notice); }

Result<PushNotice> read_push_notice_json(std::string_view text) { return json::from_json<PushNotice>(text); }

}  // namespace zelto::chat
