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
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/position.hpp"
#include "base/src/json/value.hpp"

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

namespace detail {

// One entry of a Document per value and per object key, in text order; a
// container's children follow it.
struct DocumentEntry {
  Value::Kind kind = Value::Kind::null;
  bool decoded = false;  // a string whose text lives in the document's strings
  std::size_t begin = 0, end = 0;
  std::size_t next = 0;   // index past this entry's subtree
  std::size_t count = 0;  // containers: members or elements; strings: byte length
  union {
    bool boolean;
    std::uint64_t unsigned_integer;
    std::int64_t signed_integer;
    double floating;
    std::size_t offset;  // strings: into the decoded strings when decoded, else into the text
  };
  DocumentEntry() : unsigned_integer(0) {}
};

}  // namespace detail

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
  friend class Input;  // holds a node of no document while it reads a Value
  Node() = default;
  Node(const Document* document, std::size_t index) : document_(document), index_(index) {}
  const detail::DocumentEntry& entry() const;
  const detail::DocumentEntry& entry(Kind wanted) const;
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
  friend Status parse_document(std::string_view text, Document& document);

  using Entry = detail::DocumentEntry;

  std::string_view text_;
  std::vector<Entry> entries_;
  std::string strings_;  // decoded strings that held escapes
};

// Parses one JSON text strictly (see parse.hpp for the accepted language and
// the fault texts).
Result<Document> parse_document(std::string_view text);
// The same into `document`, replacing what it held but keeping its storage:
// a reader of many texts in a row parses each into one Document and
// allocates little after the first. After a fault the document holds no
// value: parse into it again before reading it.
Status parse_document(std::string_view text, Document& document);

// The accessors are inline: record readers call them for every member.

// A wrong kind is a broken invariant of the caller.
inline const detail::DocumentEntry& Node::entry() const { return document_->entries_[index_]; }
inline const detail::DocumentEntry& Node::entry(Kind wanted) const {
  const detail::DocumentEntry& found = entry();
  if (found.kind != wanted) std::abort();
  return found;
}

inline Node::Kind Node::kind() const { return entry().kind; }
inline Span Node::span() const { return {entry().begin, entry().end}; }
inline std::string_view Node::source() const {
  return document_->text_.substr(entry().begin, entry().end - entry().begin);
}
inline bool Node::as_bool() const { return entry(Kind::boolean).boolean; }
inline std::string_view Node::as_string() const {
  const detail::DocumentEntry& string = entry(Kind::string);
  const std::string_view source = string.decoded ? std::string_view(document_->strings_) : document_->text_;
  return source.substr(string.offset, string.count);
}
inline std::uint64_t Node::unsigned_value() const { return entry(Kind::unsigned_integer).unsigned_integer; }
inline std::int64_t Node::signed_value() const { return entry(Kind::signed_integer).signed_integer; }
inline double Node::float_value() const { return entry(Kind::floating).floating; }

inline std::size_t Node::size() const {
  const detail::DocumentEntry& container = entry();
  return container.kind == Kind::array || container.kind == Kind::object ? container.count : 0;
}
inline Node::Range<Node::MemberIterator> Node::members() const {
  if (kind() != Kind::object) return {{document_, 0}, {document_, 0}};
  return {{document_, index_ + 1}, {document_, entry().next}};
}
inline Node::Range<Node::ElementIterator> Node::elements() const {
  if (kind() != Kind::array) return {{document_, 0}, {document_, 0}};
  return {{document_, index_ + 1}, {document_, entry().next}};
}

inline Node::ElementIterator& Node::ElementIterator::operator++() {
  index_ = document_->entries_[index_].next;
  return *this;
}
inline Node::Member Node::MemberIterator::operator*() const {
  return {Node(document_, index_), Node(document_, index_ + 1)};
}
inline Node::MemberIterator& Node::MemberIterator::operator++() {
  index_ = document_->entries_[index_ + 1].next;  // past the member's value
  return *this;
}

}  // namespace zelto::json
