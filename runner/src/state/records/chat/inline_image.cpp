/*
 * Turns prepared images and cached outcomes into JSON and back through their field tables; the
 * cache text is the indented form, and a failed read comes back as a Result.
 */
#include "runner/src/state/records/chat/inline_image.hpp"

namespace zelto::chat {

void write_inline_json(std::string& out, const Inline& image) { json::append_json(out, image); }

Result<Inline> read_inline_json(std::string_view text) { return json::from_json<Inline>(text); }

std::string inline_cache_json(const InlineOutcome& outcome) { return json::to_json_pretty(outcome); }

Result<InlineOutcome> read_inline_cache_json(std::string_view text) { return json::from_json<InlineOutcome>(text); }

}  // namespace zelto::chat
