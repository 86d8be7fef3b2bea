// A parsed JSON text as written: object members in input order, repeated keys
// included, and every value's byte span. Record readers work on it so that
// they can report duplicates and positions; parse() (parse.hpp) gives the
// plain Value instead.
//
// A Document refers to the text it was parsed from (the caller keeps that
// text alive and unchanged) and Nodes refer to their Document (keep it in
// place while Nodes are in use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/base/result.hpp"
#include "agent/src/json/position.hpp"
#include "agent/src/json/value.hpp"

namespace zelto::json {

// Byte offsets into the text: [begin, end). A string's span includes its
// quotation marks, a container's its brackets.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t last() const { return end - 1; }  // the value's last byte
  friend bool operator==(const Span&, const Span&) = default;
};

class Document;

class Node {
 public:
  using Kind = Value::Kind;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  Span span() const;
  // The value's own bytes in the text ("\"a\\n\"" for a string).
  std::string_view source() const;

  // Typed access; the caller checks the kind first (a wrong kind aborts).
  bool as_bool() const;
  std::string_view as_string() const;  // escapes decoded
  std::uint64_t unsigned_value() const;
  std::int64_t signed_value() const;
  double float_value() const;

  // Numeric views as Value has them: nullopt when the node is not a number
  // that fits.
  std::optional<std::uint64_t> as_u64() const;  // integers only
  std::optional<std::int64_t> as_i64() const;   // integers only
  std::optional<double> as_f64() const;         // any number, integers rounded

  // Members of an object or elements of an array; 0 for other kinds.
  std::size_t size() const;

  struct Member;
  class MemberIterator;
  class ElementIterator;
  template <class Iterator>
  struct Range {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  // An object's members in input order, repeated keys included.
  Range<MemberIterator> members() const;
  // An array's elements in order.
  Range<ElementIterator> elements() const;

  // The value tree of this node; of repeated keys the last one is kept.
  Value to_value() const;

  const Document& document() const { return *document_; }

 private:
  friend class Document;
  Node(const Document* document, std::size_t index) : document_(document), index_(index) {}
  const Document* document_ = nullptr;
  std::size_t index_ = 0;
};

struct Node::Member {
  Node key;  // a string node; span() covers the quoted key
  Node value;
  std::string_view name() const { return key.as_string(); }
};

class Node::ElementIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Node;

  ElementIterator() = default;
  Node operator*() const { return Node(document_, index_); }
  ElementIterator& operator++();
  ElementIterator operator++(int) {
    ElementIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ElementIterator& other) const { return index_ == other.index_; }

 private:
  friend class Node;
  ElementIterator(const Document* document, std::size_t index) : document_(document), index_(index) {}
  const Document* document_ = nullptr;
  std::size_t index_ = 0;
};

class Node::MemberIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Member;

  MemberIterator() = default;
  Member operator*() const;
  MemberIterator& operator++();
  MemberIterator operator++(int) {
    MemberIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const MemberIterator& other) const { return index_ == other.index_; }

 private:
  friend class Node;
  MemberIterator(const Document* document, std::size_t index) : document_(document), index_(index) {}
  const Document* document_ = nullptr;
  std::size_t index_ = 0;  // the key's node
};

class Document {
 public:
  Node root() const { return Node(this, 0); }
  std::string_view text() const { return text_; }

  TextPosition position(std::size_t offset) const { return position_at(text_, offset); }
  // "{message} at line {L} column {C}" for the byte at `offset`.
  Error error_at(std::string_view message, std::size_t offset) const {
    return json::error_at(message, text_, offset);
  }

 private:
  friend class Node;
  friend class DocumentBuilder;

  // One entry per value and per object key, in text order; a container's
  // children follow it.
  struct Entry {
    Value::Kind kind = Value::Kind::null;
    bool decoded = false;  // a string whose text lives in strings_
    std::size_t begin = 0, end = 0;
    std::size_t next = 0;   // index past this entry's subtree
    std::size_t count = 0;  // containers: members or elements; strings: byte length
    union {
      bool boolean;
      std::uint64_t unsigned_integer;
      std::int64_t signed_integer;
      double floating;
      std::size_t offset;  // strings: into strings_ when decoded, else into text_
    };
    Entry() : unsigned_integer(0) {}
  };

  std::string_view text_;
  std::vector<Entry> entries_;
  std::string strings_;  // decoded strings that held escapes
};

// Parses one JSON text strictly (see parse.hpp for the accepted language and
// the fault texts).
Result<Document> parse_document(std::string_view text);

}  // namespace zelto::json
