// The table syntax of records: one `fields<T>` per record, tagged union or
// plain enumeration. Include record.hpp to use the tables; this header only
// builds them. See record.hpp for the full guide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>

namespace zelto::json {

// The table of T. Specialize it for each record, union and enumeration:
//   template <> inline constexpr auto fields<Attachment> = record("Attachment", ...);
struct NoFieldTable {};
template <class T>
inline constexpr auto fields = NoFieldTable{};

// ---- Field options ----------------------------------------------------------

// Write rules. A member is written always unless one of these is given;
// std::optional members are left out when absent unless null_when_absent.
struct OmitWhenAbsent {};
struct NullWhenAbsent {};
struct OmitWhenEmpty {};
struct OmitWhenFalse {};
inline constexpr OmitWhenAbsent omit_when_absent{};  // std::optional: no key when absent
inline constexpr NullWhenAbsent null_when_absent{};  // std::optional: `null` when absent
inline constexpr OmitWhenEmpty omit_when_empty{};    // lists, maps, texts: no key when empty
inline constexpr OmitWhenFalse omit_when_false{};    // flags: no key when false

// Presence. A member is required unless it is a std::optional (missing or
// null reads as absent) or has a default (used only when the key is missing;
// null is refused unless the codec takes any JSON value).
struct Defaulted {};
inline constexpr Defaulted defaulted{};  // missing: keep the value the record is built with
template <class V>
struct DefaultTo {
  V value;
};
// missing: the member is set to `value` (a number, flag or string literal).
template <class V>
constexpr DefaultTo<V> default_to(V value) {
  return {value};
}

// A std::optional member that the array form must still give (null for
// absent); other optional and defaulted members may be left off the end.
struct RequiredInArray {};
inline constexpr RequiredInArray required_in_array{};

// Reads and writes the member with codec C instead of Codec<member type>.
template <class C>
struct WithCodec {};
template <class C>
inline constexpr WithCodec<C> with_codec{};

namespace detail {

enum class WriteRule : std::uint8_t { always, omit_when_absent, null_when_absent, omit_when_empty, omit_when_false };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T, class... Opts>
inline constexpr bool has_option = (std::is_same_v<T, Opts> || ...);

// The argument of the first option Opts that is an Option<X>, else void.
template <template <class> class Option, class... Opts>
struct FindOption {
  using type = void;
};
template <template <class> class Option, class X, class... Rest>
struct FindOption<Option, Option<X>, Rest...> {
  using type = X;
};
template <template <class> class Option, class First, class... Rest>
struct FindOption<Option, First, Rest...> : FindOption<Option, Rest...> {};

template <class Opt>
inline constexpr bool is_option =
    std::is_same_v<Opt, OmitWhenAbsent> || std::is_same_v<Opt, NullWhenAbsent> ||
    std::is_same_v<Opt, OmitWhenEmpty> || std::is_same_v<Opt, OmitWhenFalse> ||
    std::is_same_v<Opt, Defaulted> || std::is_same_v<Opt, RequiredInArray>;
template <class V>
inline constexpr bool is_option<DefaultTo<V>> = true;
template <class C>
inline constexpr bool is_option<WithCodec<C>> = true;

struct NoDefault {};

template <class V>
constexpr void take_default(V& out, DefaultTo<V> option) {
  out = option.value;
}
template <class V, class Other>
constexpr void take_default(V&, Other) {}

// One member of a record's table.
template <class T, class M, class Codec, WriteRule Rule, bool Optional, bool HasDefault,
          bool InArray, class Default>
struct FieldDef {
  using owner = T;
  using member_type = M;
  using codec = Codec;  // void: Codec<M>
  static constexpr WriteRule rule = Rule;
  static constexpr bool optional = Optional;
  static constexpr bool has_default = HasDefault;
  static constexpr bool required_in_array = InArray;
  static constexpr bool embeds = false;

  std::string_view name;
  M T::*member;
  [[no_unique_address]] Default default_value;
};

// A record whose members stand in the enclosing record's own object.
template <class T, class M>
struct EmbedDef {
  using owner = T;
  using member_type = M;
  static constexpr bool embeds = true;
  M T::*member;
};

// The fields of a record, reached by position: a light aggregate in place of
// std::tuple, whose machinery costs compile time in every record.
template <std::size_t I, class F>
struct FieldSlot {
  F value;
};
template <class Positions, class... Fields>
struct FieldList;
template <std::size_t... I, class... Fields>
struct FieldList<std::index_sequence<I...>, Fields...> : FieldSlot<I, Fields>... {};

template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.value;
}

template <class T, class... Fields>
struct RecordDef {
  using type = T;
  static constexpr std::size_t count = sizeof...(Fields);
  std::string_view name;
  FieldList<std::index_sequence_for<Fields...>, Fields...> fields;
};

struct AlternativeName {
  std::string_view tag;
  std::string_view name;
};

template <class U, std::size_t N>
struct TaggedDef {
  using type = U;
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> tags;
  std::array<std::string_view, N> names;
};

template <class E>
struct EnumChoice {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumDef {
  using type = E;
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> names;
};

template <class F>
struct IsFieldDef : std::false_type {};
template <class T, class M, class C, WriteRule R, bool O, bool D, bool A, class V>
struct IsFieldDef<FieldDef<T, M, C, R, O, D, A, V>> : std::true_type {};
template <class T, class M>
struct IsFieldDef<EmbedDef<T, M>> : std::true_type {};

template <class D>
struct IsRecordDef : std::false_type {};
template <class T, class... F>
struct IsRecordDef<RecordDef<T, F...>> : std::true_type {};
template <class D>
struct IsTaggedDef : std::false_type {};
template <class U, std::size_t N>
struct IsTaggedDef<TaggedDef<U, N>> : std::true_type {};
template <class D>
struct IsEnumDef : std::false_type {};
template <class E, std::size_t N>
struct IsEnumDef<EnumDef<E, N>> : std::true_type {};

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace detail

// ---- Records ----------------------------------------------------------------

// A member: its JSON name, the member pointer and any options.
template <class T, class M, class... Opts>
constexpr auto field(std::string_view name, M T::*member, [[maybe_unused]] Opts... opts) {
  using namespace detail;
  static_assert((is_option<Opts> && ...), "unknown field option");
  constexpr bool is_optional = IsOptional<M>::value;
  using DefaultValue = typename FindOption<DefaultTo, Opts...>::type;
  constexpr bool has_default_to = !std::is_void_v<DefaultValue>;
  constexpr bool has_default = has_option<Defaulted, Opts...> || has_default_to;
  constexpr int rules = has_option<OmitWhenAbsent, Opts...> + has_option<NullWhenAbsent, Opts...> +
                        has_option<OmitWhenEmpty, Opts...> + has_option<OmitWhenFalse, Opts...>;
  static_assert(rules <= 1, "a field has one write rule");
  static_assert(!(has_option<Defaulted, Opts...> && has_default_to), "a field has one default");
  static_assert(is_optional || !(has_option<OmitWhenAbsent, Opts...> || has_option<NullWhenAbsent, Opts...>),
                "omit_when_absent and null_when_absent need a std::optional member");
  static_assert(!has_option<OmitWhenFalse, Opts...> || std::is_same_v<M, bool>,
                "omit_when_false needs a bool member");
  static_assert(!has_option<RequiredInArray, Opts...> || is_optional,
                "required_in_array is for std::optional members");
  // A member left out on writing must read back: it needs a default.
  static_assert(!(has_option<OmitWhenEmpty, Opts...> || has_option<OmitWhenFalse, Opts...>) || has_default,
                "a member left out when empty or false needs `defaulted` or `default_to`");
  if constexpr (has_option<OmitWhenEmpty, Opts...>) {
    static_assert(requires(const M& m) { m.empty(); }, "omit_when_empty needs a member with empty()");
  }
  if constexpr (has_default_to) {
    static_assert(std::is_assignable_v<M&, const DefaultValue&>, "default_to value does not fit the member");
  }
  constexpr WriteRule rule = has_option<OmitWhenEmpty, Opts...>   ? WriteRule::omit_when_empty
                             : has_option<OmitWhenFalse, Opts...> ? WriteRule::omit_when_false
                             : has_option<NullWhenAbsent, Opts...> ? WriteRule::null_when_absent
                             : is_optional                         ? WriteRule::omit_when_absent
                                                                   : WriteRule::always;
  using Stored = std::conditional_t<has_default_to, DefaultValue, NoDefault>;
  using Def = FieldDef<T, M, typename FindOption<WithCodec, Opts...>::type, rule, is_optional, has_default,
                       has_option<RequiredInArray, Opts...>, Stored>;
  Stored stored{};
  if constexpr (has_default_to) (take_default(stored, opts), ...);
  return Def{name, member, stored};
}

// A member whose record's own members stand in this record's object
// (a Chat holding ChatMeta's members). Such a record has no array form.
template <class T, class M>
constexpr auto embed(M T::*member) {
  return detail::EmbedDef<T, M>{member};
}

// A record's table: the name errors show ("struct {name}") and its fields in
// declaration order, which is the order of writing and of the array form.
// A record without members names its type: record<Ping>("Ping").
template <class T = void, class... Fields>
constexpr auto record(std::string_view name, Fields... fields) {
  static_assert((detail::IsFieldDef<Fields>::value && ...), "record() takes field() and embed() entries");
  static_assert(sizeof...(Fields) <= 256, "a record has at most 256 fields");
  if constexpr (std::is_void_v<T>) {
    static_assert(sizeof...(Fields) > 0, "a record without fields names its type: record<T>(name)");
    using Owner = typename detail::FirstOf<Fields...>::type::owner;
    static_assert((std::is_same_v<Owner, typename Fields::owner> && ...), "all fields belong to one record");
    return detail::RecordDef<Owner, Fields...>{name, {{fields}...}};
  } else {
    static_assert((std::is_same_v<T, typename Fields::owner> && ...), "all fields belong to one record");
    return detail::RecordDef<T, Fields...>{name, {{fields}...}};
  }
}

// ---- Tagged unions ----------------------------------------------------------

// One variant of a tagged union: its tag value and the name errors show
// ("struct variant {union}::{name}").
constexpr detail::AlternativeName alternative(std::string_view tag, std::string_view name) {
  return {tag, name};
}

// A std::variant of records (or of empty structs, for variants without
// members) whose `tag` member names the alternative; one alternative() per
// variant alternative, in the same order.
template <class U, class... Names>
constexpr auto tagged(std::string_view name, std::string_view tag, Names... names) {
  static_assert((std::is_same_v<Names, detail::AlternativeName> && ...), "tagged() takes alternative() entries");
  static_assert(sizeof...(Names) == std::variant_size_v<U>, "one alternative() per variant alternative");
  return detail::TaggedDef<U, sizeof...(Names)>{name, tag, {names.tag...}, {names.name...}};
}

// ---- Plain enumerations -----------------------------------------------------

// One enumerator and its JSON string.
template <class E>
constexpr detail::EnumChoice<E> choice(E value, std::string_view name) {
  static_assert(std::is_enum_v<E>, "choice() takes an enumerator");
  return {value, name};
}

// An enumeration without data, written as its choices' strings.
template <class E, class... Choices>
constexpr auto enumeration(std::string_view name, detail::EnumChoice<E> first, Choices... rest) {
  static_assert((std::is_same_v<Choices, detail::EnumChoice<E>> && ...), "choices of one enumeration");
  return detail::EnumDef<E, 1 + sizeof...(Choices)>{name, {first.value, rest.value...}, {first.name, rest.name...}};
}

}  // namespace zelto::json
