// Records: a plain struct plus one field table, from which every writer and
// reader of the record is made. The table is the only place that knows the
// record's JSON names, order, defaults and omissions.
//
//   struct Attachment {
//     std::string id, name, mime;
//     std::uint64_t size = 0;
//     std::optional<std::uint32_t> width, height;
//   };
//   template <> inline constexpr auto json::fields<Attachment> = json::record("Attachment",
//       json::field("id", &Attachment::id),
//       json::field("name", &Attachment::name),
//       json::field("mime", &Attachment::mime),
//       json::field("size", &Attachment::size),
//       json::field("width", &Attachment::width, json::omit_when_absent),
//       json::field("height", &Attachment::height, json::omit_when_absent));
//
//   std::string text = json::to_json(attachment);            // compact, declaration order
//   Result<Attachment> back = json::from_json<Attachment>(text);
//
// The specialization goes in namespace zelto::json or an enclosing one
// (`json::fields<X>` from namespace zelto); records of other namespaces
// open `namespace zelto::json { template <> inline constexpr auto
// fields<chat::X> = ...; }`. It must be visible wherever the record is read
// or written, so put it in the record's header, right after the struct.
//
// field(json_name, &T::member, options...)
//   The member's type picks the codec:
//     std::string            text (a JSON string only)
//     bool                   flag (true / false only)
//     u8…u64, i8…i64         integer literal within range (3.0, 3e0 refused)
//     double                 any JSON number
//     std::vector<T>         array (null refused)
//     std::map<std::string,T> object; last of repeated names kept; written in byte order
//     std::optional<T>       null or missing is absent
//     json::Value            any JSON value, null kept
//     Result<T>              {"Ok": T} or {"Err": "message"}
//     a type with fields<T>  nested record, tagged union or plain enumeration
//   Presence (default: required; std::optional members: absent when missing):
//     defaulted              missing: the member keeps the value the struct is built with
//     default_to(v)          missing: the member is set to v (number, flag, string literal)
//     A default applies only when the key is missing; null is refused unless
//     the member is std::optional or json::Value.
//   Write rule (default: always; std::optional members: left out when absent):
//     omit_when_absent       std::optional: no key when absent
//     null_when_absent       std::optional: `null` when absent
//     omit_when_empty        list / map / text: no key when empty (needs a default)
//     omit_when_false        flag: no key when false (needs a default)
//   required_in_array        std::optional that the array form must still give
//   with_codec<C>            read and write the member with codec C (record_codec.hpp)
//
// embed(&Chat::meta)
//   The embedded record's members stand in this record's object. Own members
//   are read as met; the embedded record then reads the remaining members by
//   its own rules (duplicates, missing fields); other keys are dropped. A
//   record with an embed has no array form.
//
// record("Name", entries...) / record<T>("Name") for a record without members
//   "Name" is what errors show: "struct Name", "struct Name with 3 elements".
//
// Tagged unions: a std::variant of records (empty structs for variants
// without members) and a tag table, alternatives in the variant's order:
//   struct You {};  struct BotAuthor { std::string bot_id; };  struct System {};
//   using Author = std::variant<You, BotAuthor, System>;
//   template <> inline constexpr auto json::fields<BotAuthor> =
//       json::record("BotAuthor", json::field("bot_id", &BotAuthor::bot_id));
//   template <> inline constexpr auto json::fields<Author> = json::tagged<Author>("Author", "kind",
//       json::alternative("you", "You"), json::alternative("bot", "Bot"),
//       json::alternative("system", "System"));
//   Written as text tag first ({"kind":"bot","bot_id":"b1"}); read with the
//   tag anywhere in an object or first in an array. The variant's members are
//   read as buffered content (see from_content).
//
// Plain enumerations, written as strings:
//   template <> inline constexpr auto json::fields<ChatKind> = json::enumeration("ChatKind",
//       json::choice(ChatKind::direct, "direct"), json::choice(ChatKind::group, "group"));
//
// Reading rules, for every record alike: names are compared byte for byte
// after unescaping; unknown members are skipped whatever their value; a
// known member twice fails ("duplicate field `x`"), also when the first was
// null; after the object the first missing required member in declaration
// order fails ("missing field `x`"). The array form holds the members in
// declaration order and may end before defaulted or optional ones. Faults
// in text carry " at line L column C". A read returns the whole record or
// an Error, never a partial record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/document.hpp"
#include "base/src/json/record_codec.hpp"
#include "base/src/json/record_input.hpp"
#include "base/src/json/record_reader.hpp"
#include "base/src/json/record_table.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/writer.hpp"

namespace zelto::json {

// ---- Writing (never fails) --------------------------------------------------

// Compact text: nothing between tokens but `,` and `:`; members in
// declaration order, a union's tag first.
template <class T>
void append_json(std::string& out, const T& value) {
  Writer w(out);
  Codec<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// Pretty text: two spaces per level, LF line ends, no final line break.
template <class T>
std::string to_json_pretty(const T& value) {
  std::string out;
  Writer w(out, Writer::Style::pretty);
  Codec<T>::write(w, value);
  return out;
}

// The value at the writer's position (after key(), or as an array element),
// in the writer's style: for records inside hand-ordered texts.
template <class T>
void write_json(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

// The value tree; its objects list members in key byte order.
template <class T>
Value to_value(const T& value) {
  return Codec<T>::to_value(value);
}

// ---- Reading ----------------------------------------------------------------

namespace detail {

template <class T>
Result<T> read_input(const Input& in, const Document* document, bool content) {
  Reader r(document, content);
  T out = blank<T>();
  if (!Codec<T>::read(r, in, out)) return r.error();
  return Result<T>(std::move(out));
}

}  // namespace detail

// From JSON text. The whole text is parsed first, so a syntax fault anywhere
// is reported before any record fault.
template <class T>
Result<T> from_json(std::string_view text) {
  auto document = parse_document(text);
  if (!document.ok()) return std::move(document).error();
  return detail::read_input<T>(Input(document->root()), &*document, false);
}

// The record of a JSON text read onto the end of `out`, where it is built in
// place (a large record is never moved); after a fault `out` is as it was.
// The text is parsed into `document` (see parse_document): a loop over many
// texts passes one Document each time and so allocates its storage once.
template <class T>
Status append_from_json(std::vector<T>& out, std::string_view text, Document& document) {
  ZELTO_TRY_STATUS(parse_document(text, document));
  Reader r(&document, false);
  if constexpr (std::is_default_constructible_v<T>) {
    out.emplace_back();
  } else {
    out.push_back(detail::blank<T>());
  }
  if (!Codec<T>::read(r, Input(document.root()), out.back())) {
    out.pop_back();
    return r.error();
  }
  return {};
}

// From a node of a parsed document (an element of a larger text), with
// positions in that text.
template <class T>
Result<T> from_node(const Node& node) {
  return detail::read_input<T>(Input(node), &node.document(), false);
}

// From a value tree: no positions; each key is there once.
template <class T>
Result<T> from_value(const Value& value) {
  return detail::read_input<T>(Input(value), nullptr, false);
}

// As buffered content: the members of a tagged variant, which the readers
// of unions use for everything nested in a variant. It differs only in
// accepting a union tag given as the variant's position (0, 1, …) and in
// reporting a too-long array as "invalid length n, expected k elements in
// sequence".
template <class T>
Result<T> from_content(const Value& value) {
  return detail::read_input<T>(Input(value), nullptr, true);
}
template <class T>
Result<T> from_content(const Node& node) {
  return detail::read_input<T>(Input(node), &node.document(), true);
}

// The position of the member named `name` among T's table entries
// (declaration order; an embed() entry counts as one and is not looked
// into), or nullopt for a name T's reader skips. Usable in constant
// expressions: static_assert(match_field<Attachment>("size") == 3).
template <class T>
constexpr std::optional<std::size_t> match_field(std::string_view name) {
  return detail::RecordTable<T>::ops.find(name);
}

}  // namespace zelto::json
