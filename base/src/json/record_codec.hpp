// Codecs: how each member type is read and written. Codec<T> is chosen by
// the member's type; a record, tagged union or enumeration is chosen by its
// `fields<T>` table. Include record.hpp rather than this header.
//
// A codec is a struct with three static functions:
//   static bool read(Reader& r, const Input& in, T& out);  // false after r.fail…
//   static void write(Writer& w, const T& value);          // one JSON value
//   static Value to_value(const T& value);
// Specialize Codec<T> for a new member type, or pass a codec for one member
// with `with_codec<C>`. `out` is a freshly built T; on failure its content
// does not matter (the read returns no record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record_input.hpp"
#include "base/src/json/record_messages.hpp"
#include "base/src/json/record_reader.hpp"
#include "base/src/json/record_rules.hpp"
#include "base/src/json/record_table.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/writer.hpp"

namespace zelto::json {

// Depends on T, so the assertion below fires only when Codec is instantiated for a type with no
// codec, not whenever this header is parsed.
template <class T>
inline constexpr bool no_codec_for = false;

template <class T>
struct Codec {
  static_assert(no_codec_for<T>,
                "no JSON codec for this type: give it a fields<T> table (record, tagged, enumeration) "
                "or specialize Codec<T>");
};

namespace detail {

// A constexpr variable has a const type, so the qualifier is stripped to let the traits below see
// the plain table type.
template <class T>
using TableOf = std::remove_cvref_t<decltype(fields<T>)>;
template <class T>
inline constexpr bool is_record = IsRecordDef<TableOf<T>>::value;
template <class T>
inline constexpr bool is_tagged = IsTaggedDef<TableOf<T>>::value;
template <class T>
inline constexpr bool is_enumeration = IsEnumDef<TableOf<T>>::value;

// Lets blank() pick out Result, which it has to build from an Error because there is no default
// constructor to call.
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// A T to read into: as its default constructor builds it (a Result, which
// has none, starts as an error).
template <class T>
T blank() {
  if constexpr (IsResult<T>::value) {
    return T(Error());
  } else {
    return T{};
  }
}

// A void Def::codec means the field named no codec of its own, and the one for the member's type
// is used.
template <class Def>
using FieldCodec =
    std::conditional_t<std::is_void_v<typename Def::codec>, Codec<typename Def::member_type>, typename Def::codec>;

// Declared ahead because the two templates need each other: RecordTable builds its rows with
// FieldAt, and FieldAt takes the address of another RecordTable's ops for an embedded record.
template <class T>
struct RecordTable;

// Codec C's operations on a member of type M, shared by all such members.
template <class C, class M>
struct MemberCodec {
  // The record routines work on void pointers, so one non-template reader can serve every record.
  // The cast back is unchecked: `member` must point to an M, which holds when the address comes
  // from the `address` function in the same FieldOps row.
  static bool read(Reader& r, const Input& in, void* member) { return C::read(r, in, *static_cast<M*>(member)); }
  static void write(Writer& w, const void* member) { C::write(w, *static_cast<const M*>(member)); }
  static Value to_value(const void* member) { return C::to_value(*static_cast<const M*>(member)); }
  static constexpr MemberOps ops{&read, &write, &to_value};
};

// Makes a missing std::optional member absent; FieldAt::make installs it only for optional fields
// without a default.
template <class M>
void reset_member(void* member) {
  static_cast<M*>(member)->reset();
}
// This and the two functions below answer whether the key is left out on writing. Each receives
// the member's address, not the record's.
template <class M>
bool omitted_when_absent(const void* member) {
  return !static_cast<const M*>(member)->has_value();
}
template <class M>
bool omitted_when_empty(const void* member) {
  return static_cast<const M*>(member)->empty();
}
inline bool omitted_when_false(const void* member) { return !*static_cast<const bool*>(member); }

// Field I of record T as the rules see it.
template <class T, std::size_t I>
struct FieldAt {
  static constexpr const auto& def = field_at<I>(fields<T>.fields);
  using Def = std::remove_cvref_t<decltype(def)>;
  using M = typename Def::member_type;

  // `record` must point to a T. The member pointer comes from the table, so this one function
  // replaces a stored byte offset.
  static void* address(void* record) { return &(static_cast<T*>(record)->*def.member); }

  // Assigns through the member's own type, so a default given as a string literal is converted to
  // std::string here.
  static void set_default(void* member) { *static_cast<M*>(member) = def.default_value; }

  // Turns the compile-time description of one field into a row of plain values and function
  // pointers. Hooks that do not apply keep the value FieldOps gives them. An embedded record gets
  // no name, presence or codec of its own, only a pointer to its own table.
  static constexpr FieldOps make() {
    FieldOps ops;
    ops.member = &address;
    if constexpr (Def::embeds) {
      static_assert(is_record<M>, "embed() needs a member that is a record with a fields<> table");
      ops.embeds = true;
      ops.embedded = &RecordTable<M>::ops;
    } else {
      ops.name = def.name;
      // The default is tested first, so a std::optional member with a default counts as defaulted,
      // not as optional.
      ops.presence = Def::has_default ? Presence::defaulted
                     : Def::optional  ? Presence::optional
                                      : Presence::required;
      ops.required_in_array = Def::required_in_array;
      ops.codec = &MemberCodec<FieldCodec<Def>, M>::ops;
      // A field that has a default but stores no value takes neither branch, so nothing is
      // installed and the member keeps what the struct was built with. Only an explicit value
      // needs set_default.
      if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(def.default_value)>, NoDefault>) {
        ops.fill_missing = &set_default;
      } else if constexpr (Def::optional && !Def::has_default) {
        ops.fill_missing = &reset_member<M>;
      }
      // The rule is tested at compile time because each check compiles only for fitting members:
      // has_value() needs an optional and empty() needs a container or text.
      if constexpr (Def::rule == WriteRule::omit_when_absent) {
        ops.omitted = &omitted_when_absent<M>;
      } else if constexpr (Def::rule == WriteRule::omit_when_empty) {
        ops.omitted = &omitted_when_empty<M>;
      } else if constexpr (Def::rule == WriteRule::omit_when_false) {
        ops.omitted = &omitted_when_false;
      }
    }
    return ops;
  }
};

// Built once per record type, entirely at compile time. `ops` refers to `field_ops`, and both are
// static, so pointers to them stay valid for the whole run.
template <class T>
struct RecordTable {
  using Table = TableOf<T>;
  static_assert(std::is_same_v<typename Table::type, T>, "fields<T> lists the fields of another record");
  static_assert(std::is_default_constructible_v<T>, "a record is read into a default-constructed value");

  template <std::size_t... I>
  static constexpr std::array<FieldOps, sizeof...(I)> make(std::index_sequence<I...>) {
    return {FieldAt<T, I>::make()...};
  }
  // A fold with || over no entries is false, so a record without members counts as embedding
  // nothing.
  template <std::size_t... I>
  static constexpr bool embeds(std::index_sequence<I...>) {
    return (std::remove_cvref_t<decltype(field_at<I>(fields<T>.fields))>::embeds || ...);
  }

  // Being constexpr, this also lets the duplicate-name check below run during compilation.
  static constexpr std::array<FieldOps, Table::count> field_ops = make(std::make_index_sequence<Table::count>{});
  static_assert(names_unique(field_ops), "two fields of a record have the same JSON name");
  static constexpr RecordOps ops{fields<T>.name, field_ops, embeds(std::make_index_sequence<Table::count>{})};
};

// The members of a variant without members.
inline constexpr RecordOps no_members{};

// An empty struct needs no table: it shares the single `no_members` row. An alternative that has
// data but no record table is stopped at compile time, since its members could be neither read nor
// written.
template <class A>
constexpr const RecordOps* alternative_record() {
  if constexpr (is_record<A>) {
    return &RecordTable<A>::ops;
  } else {
    static_assert(std::is_empty_v<A>,
                  "a variant alternative is a record with a fields<> table, or an empty struct");
    return &no_members;
  }
}

template <class U>
struct TaggedTable {
  static constexpr const auto& def = fields<U>;
  static constexpr std::size_t count = std::variant_size_v<U>;

  // Replaces whatever alternative the variant held with a freshly built one and returns its
  // address. That address is good only until the next emplace or assignment on the same variant.
  template <std::size_t I>
  static void* emplace(void* value) {
    return &static_cast<U*>(value)->template emplace<I>();
  }
  // Tag, name, record and emplace function are joined by index alone, so the tag table has to list
  // its alternatives in the variant's order. Swapping two entries would still compile if both
  // types qualify, but would give each the other's tag.
  template <std::size_t... I>
  static constexpr std::array<AlternativeOps, count> make(std::index_sequence<I...>) {
    return {AlternativeOps{def.tags[I], def.names[I], alternative_record<std::variant_alternative_t<I, U>>(),
                           &emplace<I>}...};
  }

  static constexpr std::array<AlternativeOps, count> alternatives = make(std::make_index_sequence<count>{});
  static constexpr TaggedOps ops{def.name, def.tag, alternatives, def.tags};

  // The pointer aims into `value` itself and has lost its type. It is meaningful only together
  // with value.index(), which says which alternative's record describes it.
  static const void* active(const U& value) {
    return std::visit([](const auto& alternative) -> const void* { return &alternative; }, value);
  }
};

// Goes by width and sign rather than by type name, so long and long long share one name wherever
// both have 8 bytes.
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// bool has its own codec below. Character types are left out, so a char member meets the
// static_assert in the primary Codec instead of being treated as a small number.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                  !std::is_same_v<T, wchar_t> && sizeof(T) <= 8;

}  // namespace detail

// ---- Scalars ----------------------------------------------------------------

// Text: a JSON string only.
template <>
struct Codec<std::string> {
  // The type is checked before as_string() is called, and `out` is untouched when the input is
  // refused. The other scalar codecs keep the same order.
  static bool read(Reader& r, const Input& in, std::string& out) {
    if (!in.is_string()) return r.invalid_type(in, record_text::a_string);
    out.assign(in.as_string());
    return true;
  }
  static void write(Writer& w, const std::string& value) { w.write_string(value); }
  static Value to_value(const std::string& value) { return Value(value); }
};

// Flag: true or false only.
template <>
struct Codec<bool> {
  static bool read(Reader& r, const Input& in, bool& out) {
    if (!in.is_bool()) return r.invalid_type(in, record_text::a_boolean);
    out = in.as_bool();
    return true;
  }
  static void write(Writer& w, bool value) { w.write_bool(value); }
  static Value to_value(bool value) { return Value(value); }
};

// Integers: an integer literal within the type's range only (3.0 and 3e0
// are floats and refused).
template <detail::Integer T>
struct Codec<T> {
  static constexpr std::string_view name = detail::integer_name<T>();

  static bool read(Reader& r, const Input& in, T& out) {
    // The bound is compared in 64 bits before narrowing, so the cast cannot wrap: for u8, 255
    // passes and 300 is refused, while i8 already refuses 128.
    if (in.kind() == Input::Kind::unsigned_integer) {
      const std::uint64_t n = in.unsigned_value();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return r.invalid_value(in, name);
      out = static_cast<T>(n);
      return true;
    }
    // Only the lower bound is tested, so this branch counts on the signed kind carrying negative
    // numbers: i8 takes -128 and refuses -129. An unsigned target refuses this kind outright, as
    // an invalid value rather than an invalid type.
    if (in.kind() == Input::Kind::signed_integer) {
      const std::int64_t n = in.signed_value();
      if constexpr (std::is_unsigned_v<T>) {
        return r.invalid_value(in, name);
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return r.invalid_value(in, name);
        out = static_cast<T>(n);
        return true;
      }
    }
    return r.invalid_type(in, name);
  }
  static void write(Writer& w, T value) {
    // Widening to 64 bits loses nothing, and one writer call per signedness covers all widths.
    if constexpr (std::is_signed_v<T>) {
      w.write_signed(static_cast<std::int64_t>(value));
    } else {
      w.write_unsigned(static_cast<std::uint64_t>(value));
    }
  }
  static Value to_value(T value) {
    if constexpr (std::is_signed_v<T>) {
      return Value(static_cast<std::int64_t>(value));
    } else {
      return Value(static_cast<std::uint64_t>(value));
    }
  }
};

// f64: any JSON number, integers as the nearest double.
template <>
struct Codec<double> {
  static bool read(Reader& r, const Input& in, double& out) {
    // Both kinds are accepted because a literal such as 3 arrives as an integer, not as a float.
    if (!in.is_integer() && !in.is_float()) return r.invalid_type(in, record_text::f64);
    out = in.number_value();
    return true;
  }
  static void write(Writer& w, double value) { w.write_float(value); }
  static Value to_value(double value) { return Value(value); }
};

// Any JSON value, null included, carried unchanged.
template <>
struct Codec<Value> {
  // There is no kind to refuse, so this read cannot fail and leaves the Reader unused.
  static bool read(Reader&, const Input& in, Value& out) {
    out = in.to_value();
    return true;
  }
  static void write(Writer& w, const Value& value) { w.write_value(value); }
  static Value to_value(const Value& value) { return value; }
};

// ---- Containers -------------------------------------------------------------

// A JSON array; the first element that fails fails the list.
template <class T, class A>
struct Codec<std::vector<T, A>> {
  // Each element is read into its own blank value, so nothing carries over from one to the next.
  // When an element fails, its own codec has already recorded the fault, and `out` is left holding
  // the elements before it; the caller has to discard it.
  static bool read(Reader& r, const Input& in, std::vector<T, A>& out) {
    if (!in.is_array()) return r.invalid_type(in, record_text::a_sequence);
    out.clear();
    out.reserve(in.size());
    ElementCursor cursor(in);
    while (auto element = cursor.next()) {
      T item = detail::blank<T>();
      if (!Codec<T>::read(r, *element, item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T, A>& list) {
    w.begin_array();
    for (const auto& item : list) Codec<T>::write(w, item);
    w.end_array();
  }
  static Value to_value(const std::vector<T, A>& list) {
    Array out;
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(Codec<T>::to_value(item));
    return Value(std::move(out));
  }
};

// A JSON object of name to value; of repeated names the last one is kept.
// Written in name byte order, as std::map<std::string> orders them.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static bool read(Reader& r, const Input& in, Map& out) {
    if (!in.is_object()) return r.invalid_type(in, record_text::a_map);
    out.clear();
    MemberCursor cursor(in);
    while (auto member = cursor.next()) {
      T item = detail::blank<T>();
      if (!Codec<T>::read(r, member->value, item)) return false;
      // {"a":1,"a":2} ends up with 2. The earlier value is still read in full first, so a bad one
      // fails the whole map even though a later one would have replaced it.
      out.insert_or_assign(std::string(member->name), std::move(item));
    }
    return true;
  }
  static void write(Writer& w, const Map& map) {
    w.begin_object();
    for (const auto& [name, item] : map) {
      w.key(name);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
  static Value to_value(const Map& map) {
    Object out;
    for (const auto& [name, item] : map) out.set(name, Codec<T>::to_value(item));
    return Value(std::move(out));
  }
};

// null is absent; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  // null is handled before the inner codec is asked, so a std::optional<Value> reads null as
  // absent, not as a present null.
  static bool read(Reader& r, const Input& in, std::optional<T>& out) {
    if (in.is_null()) {
      out.reset();
      return true;
    }
    // The inner codec writes into an existing T, so one is put in place first. If the read then
    // fails, the optional is left engaged with unfinished content.
    out.emplace(detail::blank<T>());
    return Codec<T>::read(r, in, *out);
  }
  // Leaving out the key is decided by the field's `omitted` hook; once this is called a value has
  // to be written, so absent becomes null.
  static void write(Writer& w, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(w, *value);
    } else {
      w.write_null();
    }
  }
  static Value to_value(const std::optional<T>& value) { return value ? Codec<T>::to_value(*value) : Value(); }
};

// {"Ok": value} or {"Err": "message"}: exactly one member, exactly that case.
// An error is written as its full text (message and causes).
template <class T>
struct Codec<Result<T>> {
  static constexpr std::string_view ok = "Ok";
  static constexpr std::string_view err = "Err";
  // Listed for the unknown-variant message, which names the cases that would have been accepted.
  static constexpr std::string_view cases[] = {ok, err};

  static bool read(Reader& r, const Input& in, Result<T>& out) {
    if (!in.is_object()) return r.invalid_type(in, record_text::plain_enum("Result"));
    // This check is what makes it valid to dereference cursor.next() below without testing it. It
    // refuses {} as well as an object with two members.
    if (in.size() != 1) {
      return r.fail(record_text::invalid_value("map", record_text::single_key_map), in.last_byte());
    }
    MemberCursor cursor(in);
    const InputMember member = *cursor.next();
    if (member.name == ok) {
      // The value is read on the side and moved in only on success, so a failed read leaves `out`
      // as it was.
      T value = detail::blank<T>();
      if (!Codec<T>::read(r, member.value, value)) return false;
      out = Result<T>(std::move(value));
      return true;
    }
    if (member.name == err) {
      if (!member.value.is_string()) return r.invalid_type(member.value, record_text::a_string);
      // The text becomes the message of a new Error. An error written with its causes therefore
      // comes back as one message that contains them, not as a chain.
      out = Result<T>(Error(std::string(member.value.as_string())));
      return true;
    }
    return r.fail(record_text::unknown_variant(member.name, cases), member.key_last_byte);
  }
  static void write(Writer& w, const Result<T>& value) {
    w.begin_object();
    if (value.ok()) {
      w.key(ok);
      Codec<T>::write(w, value.value());
    } else {
      w.key(err).write_string(value.error().full_text());
    }
    w.end_object();
  }
  static Value to_value(const Result<T>& value) {
    Object out;
    if (value.ok()) {
      out.set(std::string(ok), Codec<T>::to_value(value.value()));
    } else {
      out.set(std::string(err), Value(value.error().full_text()));
    }
    return Value(std::move(out));
  }
};

// ---- Tables -----------------------------------------------------------------

template <class T>
  requires detail::is_record<T>
struct Codec<T> {
  // All typed work ends here: read_record gets the table and the record's address and reaches
  // members through the function pointers. The table and the pointer must belong to the same T.
  static bool read(Reader& r, const Input& in, T& out) {
    return detail::read_record(r, in, detail::RecordTable<T>::ops, &out);
  }
  static void write(Writer& w, const T& value) { detail::write_record(w, detail::RecordTable<T>::ops, &value); }
  static Value to_value(const T& value) { return detail::record_to_value(detail::RecordTable<T>::ops, &value); }
};

template <class U>
  requires detail::is_tagged<U>
struct Codec<U> {
  using Table = detail::TaggedTable<U>;
  static bool read(Reader& r, const Input& in, U& out) { return detail::read_tagged(r, in, Table::ops, &out); }
  // The index selects the row with the tag and the record, and active() supplies the matching
  // address. Both are taken from the same unchanged variant, so they agree.
  static void write(Writer& w, const U& value) {
    detail::write_tagged(w, Table::ops, value.index(), Table::active(value));
  }
  static Value to_value(const U& value) {
    return detail::tagged_to_value(Table::ops, value.index(), Table::active(value));
  }
};

template <class E>
  requires detail::is_enumeration<E>
struct Codec<E> {
  static constexpr const auto& def = fields<E>;

  static bool read(Reader& r, const Input& in, E& out) {
    // `names` and `values` are parallel arrays, so the index of the matched name is also the index
    // of its enumerator.
    const auto index = detail::read_enum_name(r, in, def.name, def.names);
    if (!index) return false;
    out = def.values[*index];
    return true;
  }
  // An enumerator missing from the table is a programming error; it is
  // written as null rather than failing the writer.
  static std::optional<std::string_view> name_of(E value) {
    // The first match wins: if one enumerator is listed under two names, both can be read but only
    // the earlier is written.
    for (std::size_t i = 0; i < def.values.size(); ++i) {
      if (def.values[i] == value) return def.names[i];
    }
    return std::nullopt;
  }
  static void write(Writer& w, E value) {
    if (auto name = name_of(value)) {
      w.write_string(*name);
    } else {
      w.write_null();
    }
  }
  // Falls back to null for an unlisted enumerator just as write() does, so the tree and the text
  // agree.
  static Value to_value(E value) {
    auto name = name_of(value);
    return name ? Value(*name) : Value();
  }
};

}  // namespace zelto::json
