// The direct reader's operations (direct_ops.hpp) for each member type the
// toolkit's own codecs read, built at compile time from `fields<T>` like the
// document readers' tables, and the read that tries it first.
//
//   json::Document document;  // reused over many texts
//   Message message;
//   Status read = json::read_json_into(text, message, document);
//
// A member read with a codec of its own (`with_codec`), a map, a Result or
// a type with a specialized Codec is not read directly: a text that holds
// one goes to the document readers whole. (A type that has both a fields<T>
// table and a Codec<T> specialization of its own would be read by its table
// here; none does.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/direct_ops.hpp"
#include "base/src/json/record.hpp"

namespace zelto::json {
namespace detail {

template <class M>
struct DirectTable {
  static constexpr const DirectOps* ops = nullptr;
};

template <class M>
constexpr const DirectOps* direct_ops() {
  return DirectTable<M>::ops;
}

template <>
struct DirectTable<std::string> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::text,
      .set_text = [](void* member, std::string_view text) { static_cast<std::string*>(member)->assign(text); },
      // The buffer becomes the member when it is about the text's size;
      // else the text is copied out and the buffer keeps its room.
      .take_text = [](void* member, std::string& buffer) {
        auto& out = *static_cast<std::string*>(member);
        if (buffer.capacity() <= buffer.size() + buffer.size() / 4 + 32) {
          out = std::move(buffer);
          buffer.clear();
        } else {
          out.assign(buffer);
        }
      }};
  static constexpr const DirectOps* ops = &table;
};

template <>
struct DirectTable<bool> {
  static constexpr DirectOps table{.kind = DirectOps::Kind::flag,
                                   .set_flag = [](void* member, bool flag) { *static_cast<bool*>(member) = flag; }};
  static constexpr const DirectOps* ops = &table;
};

// The ranges Codec<T> reads.
template <Integer T>
struct DirectTable<T> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::integer,
      .set_unsigned = [](void* member, std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        *static_cast<T*>(member) = static_cast<T>(n);
        return true;
      },
      .set_signed = [](void* member, std::int64_t n) {
        if constexpr (std::is_unsigned_v<T>) {
          return false;
        } else {
          if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
          *static_cast<T*>(member) = static_cast<T>(n);
          return true;
        }
      }};
  static constexpr const DirectOps* ops = &table;
};

template <>
struct DirectTable<double> {
  static constexpr DirectOps table{.kind = DirectOps::Kind::number,
                                   .set_number = [](void* member, double n) { *static_cast<double*>(member) = n; }};
  static constexpr const DirectOps* ops = &table;
};

template <>
struct DirectTable<Value> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::value,
      .set_value = [](void* member, Value&& value) { *static_cast<Value*>(member) = std::move(value); }};
  static constexpr const DirectOps* ops = &table;
};

// Elements are built in place, as Codec's blank element, then filled.
template <class T, class A>
  requires std::is_default_constructible_v<T>
struct DirectTable<std::vector<T, A>> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::list,
      .add = [](void* member) -> void* { return &static_cast<std::vector<T, A>*>(member)->emplace_back(); },
      .clear = [](void* member) { static_cast<std::vector<T, A>*>(member)->clear(); },
      .element = direct_ops<T>()};
  static constexpr const DirectOps* ops = &table;
};

template <class T>
  requires std::is_default_constructible_v<T>
struct DirectTable<std::optional<T>> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::optional,
      .add = [](void* member) -> void* { return &static_cast<std::optional<T>*>(member)->emplace(); },
      .clear = [](void* member) { static_cast<std::optional<T>*>(member)->reset(); },
      .element = direct_ops<T>()};
  static constexpr const DirectOps* ops = &table;
};

// Field I of record T: read directly when its codec is the one its type
// picks and that one reads directly.
template <class T, std::size_t I>
constexpr const DirectOps* field_direct_ops() {
  using Def = typename FieldAt<T, I>::Def;
  if constexpr (Def::embeds || !std::is_void_v<typename Def::codec>) {
    return nullptr;
  } else {
    return direct_ops<typename Def::member_type>();
  }
}

template <class T>
  requires is_record<T>
struct DirectTable<T> {
  template <std::size_t... I>
  static constexpr std::array<const DirectOps*, sizeof...(I)> make(std::index_sequence<I...>) {
    return {field_direct_ops<T, I>()...};
  }
  static constexpr std::array<const DirectOps*, TableOf<T>::count> fields =
      make(std::make_index_sequence<TableOf<T>::count>{});
  static constexpr DirectOps table{.kind = DirectOps::Kind::record, .record = &RecordTable<T>::ops,
                                   .fields = fields.data()};
  static constexpr const DirectOps* ops = &table;
};

// A variant without members reads as a record without fields.
inline constexpr DirectOps empty_variant{.kind = DirectOps::Kind::record, .record = &no_members};
template <class A>
constexpr const DirectOps* variant_direct_ops() {
  if constexpr (is_record<A>) {
    return DirectTable<A>::ops;
  } else {
    return &empty_variant;
  }
}

template <class U>
  requires is_tagged<U>
struct DirectTable<U> {
  template <std::size_t... I>
  static constexpr std::array<const DirectOps*, sizeof...(I)> make(std::index_sequence<I...>) {
    return {variant_direct_ops<std::variant_alternative_t<I, U>>()...};
  }
  static constexpr std::array<const DirectOps*, std::variant_size_v<U>> alternatives =
      make(std::make_index_sequence<std::variant_size_v<U>>{});
  static constexpr DirectOps table{.kind = DirectOps::Kind::tagged, .tagged = &TaggedTable<U>::ops,
                                   .alternatives = alternatives.data()};
  static constexpr const DirectOps* ops = &table;
};

template <class E>
  requires is_enumeration<E>
struct DirectTable<E> {
  static constexpr DirectOps table{
      .kind = DirectOps::Kind::enumeration,
      .names = fields<E>.names,
      .set_index = [](void* member, std::size_t index) { *static_cast<E*>(member) = fields<E>.values[index]; }};
  static constexpr const DirectOps* ops = &table;
};

}  // namespace detail

// The record of a JSON text read into `out`, a record as its default
// constructor builds it; after a fault its content does not matter. A text
// in the writers' own shape is read straight from its tokens; any other
// text, and a fault, is read through `document` as from_json reads it,
// which gives the same record or error. A loop over many texts passes one
// Document each time and so allocates its storage once.
template <class T>
Status read_json_into(std::string_view text, T& out, Document& document) {
  if constexpr (detail::direct_ops<T>() != nullptr) {
    if (detail::read_directly(text, *detail::direct_ops<T>(), &out)) return {};
    out = detail::blank<T>();
  }
  ZELTO_TRY_STATUS(parse_document(text, document));
  Reader r(&document, false);
  if (!Codec<T>::read(r, Input(document.root()), out)) return r.error();
  return {};
}

}  // namespace zelto::json
