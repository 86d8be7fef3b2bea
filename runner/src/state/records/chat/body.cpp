/*
 * Converts message bodies to and from JSON through the generic json templates, driven by the
 * `fields` declaration.
 */
#include "runner/src/state/records/chat/body.hpp"

namespace zelto::chat {

// Tags are looked up by variant index, so reordering one list alone would mislabel bodies: a
// NoticeBody, index 3, gives "notice".
std::string_view body_kind(const Body& body) { return json::fields<Body>.tags[body.index()]; }

void write_body_json(std::string& out, const Body& body) { json::append_json(out, body); }

json::Value write_body_value(const Body& body) { return json::to_value(body); }

Result<Body> read_body_json(std::string_view text) { return json::from_json<Body>(text); }

Result<Body> read_body_value(const json::Value& value) { return json::from_value<Body>(value); }

Result<Body> read_body_content(const json::Value& content) { return json::from_content<Body>(content); }

Result<Body> read_body_content(const json::Node& content) { return json::from_content<Body>(content); }

}  // namespace zelto::chat
