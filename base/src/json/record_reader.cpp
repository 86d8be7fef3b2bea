/*
 * Words a rejected Input as a fault text and keeps it until the caller asks for it. The more
 * specific fault methods build their message through record_text and all end in fail, which stores
 * message and offset; error() later joins the two. Ask for error() only after a read has failed,
 * since until then the message is empty.
 */
#include "base/src/json/record_reader.hpp"

#include "base/src/json/record_messages.hpp"
#include "base/src/json/scalar_text.hpp"

namespace zelto::json {
namespace {

std::string integer_text(const Input& in) {
  std::string out;
  if (in.kind() == Input::Kind::signed_integer) {
    write_signed(out, in.signed_value());
  } else {
    write_unsigned(out, in.unsigned_value());
  }
  return out;
}

}  // namespace

std::string describe_found(const Input& found) {
  switch (found.kind()) {
    case Input::Kind::null:
      return "null";
    case Input::Kind::boolean:
      return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Input::Kind::unsigned_integer:
    case Input::Kind::signed_integer:
      return "integer `" + integer_text(found) + "`";
    case Input::Kind::floating:
      return "floating point `" + float_text(found.float_value()) + "`";
    case Input::Kind::string: {
      std::string out = "string ";
      write_json_string(out, found.as_string());
      return out;
    }
    case Input::Kind::array:
      return "sequence";
    case Input::Kind::object:
      return "map";
  }
  // Reached only if kind() is none of the enumerators above; it gives every path a result.
  return "null";
}

// A second call overwrites the first fault, so a reader must stop as soon as it gets false.
bool Reader::fail(std::string message, std::optional<std::size_t> offset) {
  message_ = std::move(message);
  // Without a document there is no text to count lines in, so the offset is dropped.
  offset_ = document_ ? offset : std::nullopt;
  return false;
}

bool Reader::invalid_type(const Input& found, std::string_view expected) {
  return fail(record_text::invalid_type(describe_found(found), expected), found.last_byte());
}

bool Reader::invalid_value(const Input& found, std::string_view expected) {
  return fail(record_text::invalid_value(describe_found(found), expected), found.last_byte());
}

// Reads found as a string, so the caller must have checked its kind.
bool Reader::unknown_variant(const Input& found, std::span<const std::string_view> accepted) {
  return fail(record_text::unknown_variant(found.as_string(), accepted), found.last_byte());
}

Error Reader::error() const {
  if (document_ && offset_) return document_->error_at(message_, *offset_);
  return Error(message_);
}

}  // namespace zelto::json
