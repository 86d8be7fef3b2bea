/*
 * Reads and writes records by walking field tables and calling each field's codec on a type-erased
 * address. Reading splits into an object form (read_members) and an array form (read_elements); a
 * tagged union first picks its variant, makes it active and only then reads into it. Faults stay
 * in the Reader and travel up as false or nullopt, so callers must stop at once, and the output
 * may then be partly filled. Both kinds of output, Writer and Value, go through each_written and
 * so keep the same members.
 */
#include "base/src/json/record_rules.hpp"

#include <array>

#include "base/src/json/record_messages.hpp"
#include "base/src/json/seen_fields.hpp"
#include "base/src/json/syntax_messages.hpp"

namespace zelto::json::detail {
namespace {

// The names that the records enclosing an embedded one have taken.
struct TakenNames {
  const RecordOps* record;
  // Null at the outermost record. The entries live on the stack of the enclosing read_members
  // calls, so the chain is valid only while those run.
  const TakenNames* outer;
};

// The members one record reads: an object's members, less the union tag
// and the names taken by the records it is embedded in. An embedded record
// walks its object again instead of having the members copied out.
struct MemberSource {
  const Input* object;
  // Null outside tagged unions, where a member with such a name is an ordinary one.
  const std::string_view* tag = nullptr;
  const TakenNames* taken = nullptr;

  bool skips(std::string_view name) const {
    if (tag && same_name(name, *tag)) return true;
    for (const TakenNames* t = taken; t; t = t->outer) {
      // A name declared by an enclosing record is withheld from the embedded one even if both
      // declare it; the embedded field then counts as missing.
      if (t->record->find(name)) return true;
    }
    return false;
  }
};

// Restores the reader's mode when a variant's members have been read.
class ContentScope {
 public:
  // Saves the old mode instead of assuming false, so that a tagged union nested in another leaves
  // the outer one still in content mode.
  explicit ContentScope(Reader& r) : reader_(r), was_(r.content()) { r.set_content(true); }
  ~ContentScope() { reader_.set_content(was_); }
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;

 private:
  Reader& reader_;
  bool was_;
};

// Works in two passes: members present are read in input order, then the fields are gone through
// in declaration order for embedded records and whatever was not met. A missing required field is
// therefore reported only after this record's own present members have been read, at close, the
// object's last byte.
bool read_members(Reader& r, const MemberSource& source, const RecordOps& record,
                  std::optional<std::size_t> close, void* out) {
  SeenFields seen;
  std::size_t expected = 0;  // the field after the last one met
  MemberCursor cursor(*source.object);
  while (auto member = cursor.next()) {
    if (source.skips(member->name)) continue;
    const auto index = record.find(member->name, expected);
    // Unknown members are skipped whatever their value; an embedded
    // record's members are read after the object.
    if (!index) continue;
    // Tested before the codec runs, so the second value of a repeated key is never read and a bad
    // one still gives the duplicate fault.
    if (seen.test(*index)) return r.fail(record_text::duplicate_field(member->name), member->key_last_byte);
    seen.set(*index);
    // Fields a, b, c met in that order are found at hints 0, 1 and 2 without a search. After the
    // last field the hint is past the end, which find() takes as no hint.
    expected = *index + 1;
    const FieldOps& field = record.fields[*index];
    if (!field.codec->read(r, member->value, field.in(out))) return false;
  }
  // Adds this record's names to the chain for the embedded records below; this record's own
  // members were filtered with source alone.
  const TakenNames taken{&record, source.taken};
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const FieldOps& field = record.fields[i];
    if (field.embedded) {
      const MemberSource inner{source.object, source.tag, &taken};
      // Walks the same object from its start. The embedded record has no braces of its own, so its
      // missing fields are also reported at close.
      if (!read_members(r, inner, *field.embedded, close, field.in(out))) return false;
      continue;
    }
    if (seen.test(i)) continue;
    if (field.presence == Presence::required) return r.fail(record_text::missing_field(field.name), close);
    if (field.fill_missing) field.fill_missing(field.in(out));
  }
  return true;
}

// A defaulted field may be left off the end of an array, and so may an optional one unless
// required_in_array is set.
bool must_be_given_in_array(const FieldOps& field) {
  return field.presence == Presence::required ||
         (field.presence == Presence::optional && field.required_in_array);
}

bool read_elements(Reader& r, ElementCursor& cursor, const RecordOps& record, std::string_view union_name,
                   std::string_view name, std::optional<std::size_t> close, void* out) {
  const std::size_t count = record.fields.size();
  // Taken before the loop uses up the cursor. In a tagged array the tag is already consumed, so
  // ["circle", 1, 2] gives 2.
  const std::size_t given = cursor.remaining();
  for (std::size_t i = 0; i < count; ++i) {
    if (auto element = cursor.next()) {
      const FieldOps& field = record.fields[i];
      if (!field.codec->read(r, *element, field.in(out))) return false;
      continue;
    }
    // The array ended before field i: the rest must all be leavable.
    for (std::size_t j = i; j < count; ++j) {
      // All remaining fields are checked before one is filled. With 3 fields, 1 element and only
      // the last field required, i is 1 and the fault comes at j = 2: "invalid length 2, expected
      // struct X with 3 elements".
      if (must_be_given_in_array(record.fields[j])) {
        return r.fail(record_text::invalid_length(j, record_text::struct_with_elements(union_name, name, count)),
                      close);
      }
    }
    for (std::size_t j = i; j < count; ++j) {
      const FieldOps& field = record.fields[j];
      if (field.fill_missing) field.fill_missing(field.in(out));
    }
    break;
  }
  if (auto extra = cursor.next()) {
    // Content mode is tested first, so it decides the wording even when the input is text. With 2
    // fields and 3 elements the fault is "invalid length 3, expected 2 elements in sequence".
    if (r.content()) {
      return r.fail(record_text::invalid_length(given, record_text::elements_in_sequence(count)),
                    extra->first_byte());
    }
    if (r.from_text()) return r.fail(std::string(syntax::trailing_characters), extra->first_byte());
    return r.fail(record_text::invalid_length(given, record_text::fewer_elements), std::nullopt);
  }
  return true;
}

bool read_record_as(Reader& r, const Input& in, const RecordOps& record, std::string_view union_name,
                    std::string_view name, void* out) {
  if (in.is_object()) {
    const MemberSource source{&in};
    return read_members(r, source, record, in.last_byte(), out);
  }
  // A record that holds another's members in its own object has no array
  // form.
  if (in.is_array() && !record.has_embedded) {
    ElementCursor cursor(in);
    return read_elements(r, cursor, record, union_name, name, in.last_byte(), out);
  }
  // An array also ends here when the record has embedded ones, as "invalid type: sequence,
  // expected struct X".
  return r.invalid_type(in, record_text::struct_name(union_name, name));
}

// The variant a tag value names: its name, or in buffered content also its
// position.
std::optional<std::size_t> read_tag(Reader& r, const Input& tag, const TaggedOps& tagged) {
  if (tag.is_string()) {
    const std::string_view name = tag.as_string();
    for (std::size_t i = 0; i < tagged.tags.size(); ++i) {
      if (same_name(tagged.tags[i], name)) return i;
    }
    r.unknown_variant(tag, tagged.tags);
    return std::nullopt;
  }
  // The mode seen here is the one around the union, because read_tagged enters ContentScope only
  // after the tag is read. A union nested in a variant thus accepts integer tags, while an
  // outermost one does so only if the Reader was already in content mode. A signed_integer goes on
  // to the invalid type fault.
  if (r.content() && tag.kind() == Input::Kind::unsigned_integer) {
    const std::uint64_t index = tag.unsigned_value();
    // With 3 tags, 2 picks the last variant and 3 is reported as out of range.
    if (index < tagged.tags.size()) return static_cast<std::size_t>(index);
    r.invalid_value(tag, record_text::variant_index(tagged.tags.size()));
    return std::nullopt;
  }
  r.invalid_type(tag, record_text::variant_identifier);
  return std::nullopt;
}

// Calls visit(field, member address) for each member the write rules keep,
// embedded records' members in their place.
template <class Visit>
void each_written(const RecordOps& record, const void* value, Visit&& visit) {
  for (const FieldOps& field : record.fields) {
    if (field.embedded) {
      // The recursion passes the embedded record's own address, since its fields are resolved
      // relative to that. An embedded entry is entered without asking its omitted rule.
      each_written(*field.embedded, field.in(value), visit);
    } else if (!field.omitted || !field.omitted(field.in(value))) {
      visit(field, field.in(value));
    }
  }
}

void write_members(Writer& w, const RecordOps& record, const void* value) {
  each_written(record, value, [&](const FieldOps& field, const void* member) {
    w.key(field.name);
    field.codec->write(w, member);
  });
}

void put_members(Object& out, const RecordOps& record, const void* value) {
  each_written(record, value, [&](const FieldOps& field, const void* member) {
    out.set(std::string(field.name), field.codec->to_value(member));
  });
}

}  // namespace

bool read_record(Reader& r, const Input& in, const RecordOps& record, void* out) {
  return read_record_as(r, in, record, {}, record.name, out);
}

bool read_tagged(Reader& r, const Input& in, const TaggedOps& tagged, void* out) {
  if (in.is_object()) {
    // The tag is found and checked before any other member is read.
    std::optional<std::size_t> chosen;
    MemberCursor cursor(in);
    // The walk goes on after the tag is found, so that a second tag is caught wherever it stands.
    while (auto member = cursor.next()) {
      if (!same_name(member->name, tagged.tag)) continue;
      if (chosen) return r.fail(record_text::duplicate_field(tagged.tag), member->key_last_byte);
      chosen = read_tag(r, member->value, tagged);
      if (!chosen) return false;
    }
    if (!chosen) return r.fail(record_text::missing_field(tagged.tag), in.last_byte());
    // The index was found in tags but is used in alternatives, so both must list the variants in
    // the same order and number.
    const AlternativeOps& alternative = tagged.alternatives[*chosen];
    // The union is changed only here, so a fault in the tag leaves it as it was.
    void* record = alternative.emplace(out);
    const ContentScope content(r);
    // Passing the tag on keeps the variant, and records embedded in it, from taking the tag member
    // as a field of theirs.
    const MemberSource source{&in, &tagged.tag};
    return read_members(r, source, *alternative.record, in.last_byte(), record);
  }
  if (in.is_array()) {
    ElementCursor cursor(in);
    auto first = cursor.next();
    // An empty array has no element to hold the tag, so it gets the same fault as an object
    // without one.
    if (!first) return r.fail(record_text::missing_field(tagged.tag), in.last_byte());
    const auto chosen = read_tag(r, *first, tagged);
    if (!chosen) return false;
    const AlternativeOps& alternative = tagged.alternatives[*chosen];
    // read_elements hands one element to each table entry and does not look at embedded, so such a
    // record must be turned away before it, and before emplace changes the union.
    if (alternative.record->has_embedded) {
      return r.invalid_type(in, record_text::struct_name(tagged.name, alternative.name));
    }
    void* record = alternative.emplace(out);
    const ContentScope content(r);
    return read_elements(r, cursor, *alternative.record, tagged.name, alternative.name, in.last_byte(), record);
  }
  return r.invalid_type(in, record_text::tagged_enum(tagged.name));
}

std::optional<std::size_t> read_enum_name(Reader& r, const Input& in, std::string_view enum_name,
                                          std::span<const std::string_view> names) {
  // Unlike a union tag, an integer is refused here even in buffered content.
  if (!in.is_string()) {
    r.invalid_type(in, record_text::plain_enum(enum_name));
    return std::nullopt;
  }
  const std::string_view name = in.as_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  r.unknown_variant(in, names);
  return std::nullopt;
}

void write_record(Writer& w, const RecordOps& record, const void* value) {
  w.begin_object();
  write_members(w, record, value);
  w.end_object();
}

// The index must be that of the active variant and alternative the address of its record; neither
// is checked here.
void write_tagged(Writer& w, const TaggedOps& tagged, std::size_t index, const void* alternative) {
  w.begin_object();
  // The tag is written first, though read_tagged finds it at any place in an object.
  w.key(tagged.tag).write_string(tagged.tags[index]);
  write_members(w, *tagged.alternatives[index].record, alternative);
  w.end_object();
}

Value record_to_value(const RecordOps& record, const void* value) {
  Object out;
  put_members(out, record, value);
  return Value(std::move(out));
}

Value tagged_to_value(const TaggedOps& tagged, std::size_t index, const void* alternative) {
  Object out;
  out.set(std::string(tagged.tag), Value(tagged.tags[index]));
  put_members(out, *tagged.alternatives[index].record, alternative);
  return Value(std::move(out));
}

}  // namespace zelto::json::detail
