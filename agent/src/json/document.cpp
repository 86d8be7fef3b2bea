/*
 * Stores a parsed JSON text as a flat array of entries in text order and reads it back through
 * light index handles. The parser drives the builder with events for keys, values and container
 * edges; the builder appends entries and, when a container closes, records the index just past its
 * subtree. Navigation relies on these links: {"a":[1,2],"b":3} gives entries 0 to 6, where the
 * array at 2 links to 5 and the root to 7. Strings are held as offsets into the text or into the
 * buffer of decoded strings, so they stay right when that buffer grows.
 */
#include "agent/src/json/document.hpp"

#include <cstdlib>

#include "agent/src/json/parse_core.hpp"
#include "agent/src/json/value_builder.hpp"

namespace zelto::json {

Node::Kind Node::kind() const { return document_->entries_[index_].kind; }

Span Node::span() const {
  const auto& entry = document_->entries_[index_];
  return {entry.begin, entry.end};
}

std::string_view Node::source() const {
  const auto& entry = document_->entries_[index_];
  return document_->text_.substr(entry.begin, entry.end - entry.begin);
}

// A wrong kind is a broken invariant of the caller.
#define ZELTO_JSON_EXPECT_KIND(entry, wanted) \
  if ((entry).kind != (wanted)) std::abort()

bool Node::as_bool() const {
  const auto& entry = document_->entries_[index_];
  ZELTO_JSON_EXPECT_KIND(entry, Kind::boolean);
  return entry.boolean;
}

std::string_view Node::as_string() const {
  const auto& entry = document_->entries_[index_];
  ZELTO_JSON_EXPECT_KIND(entry, Kind::string);
  std::string_view source = entry.decoded ? std::string_view(document_->strings_) : document_->text_;
  return source.substr(entry.offset, entry.count);
}

std::uint64_t Node::unsigned_value() const {
  const auto& entry = document_->entries_[index_];
  ZELTO_JSON_EXPECT_KIND(entry, Kind::unsigned_integer);
  return entry.unsigned_integer;
}

std::int64_t Node::signed_value() const {
  const auto& entry = document_->entries_[index_];
  ZELTO_JSON_EXPECT_KIND(entry, Kind::signed_integer);
  return entry.signed_integer;
}

double Node::float_value() const {
  const auto& entry = document_->entries_[index_];
  ZELTO_JSON_EXPECT_KIND(entry, Kind::floating);
  return entry.floating;
}

#undef ZELTO_JSON_EXPECT_KIND

std::optional<std::uint64_t> Node::as_u64() const {
  if (kind() == Kind::unsigned_integer) return unsigned_value();
  return std::nullopt;
}

std::optional<std::int64_t> Node::as_i64() const {
  if (kind() == Kind::signed_integer) return signed_value();
  // An unsigned value converts while it fits: 9223372036854775807 is returned, 9223372036854775808
  // gives nullopt.
  if (kind() == Kind::unsigned_integer && unsigned_value() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(unsigned_value());
  }
  return std::nullopt;
}

std::optional<double> Node::as_f64() const {
  switch (kind()) {
    case Kind::unsigned_integer: return static_cast<double>(unsigned_value());
    case Kind::signed_integer: return static_cast<double>(signed_value());
    case Kind::floating: return float_value();
    default: return std::nullopt;
  }
}

std::size_t Node::size() const {
  const auto& entry = document_->entries_[index_];
  return entry.kind == Kind::array || entry.kind == Kind::object ? entry.count : 0;
}

Node::Range<Node::MemberIterator> Node::members() const {
  const auto& entry = document_->entries_[index_];
  // Equal iterators make an empty range, so a caller may loop over a node of another kind without
  // a check.
  if (entry.kind != Kind::object) return {{document_, 0}, {document_, 0}};
  // A container's first child sits right after it. An empty container has `next` equal to index_ +
  // 1, so its range is empty as well.
  return {{document_, index_ + 1}, {document_, entry.next}};
}

Node::Range<Node::ElementIterator> Node::elements() const {
  const auto& entry = document_->entries_[index_];
  if (entry.kind != Kind::array) return {{document_, 0}, {document_, 0}};
  return {{document_, index_ + 1}, {document_, entry.next}};
}

Node::ElementIterator& Node::ElementIterator::operator++() {
  // Jumps over the element's whole subtree: in [[1,2],3] the step from the inner array at entry 1
  // goes to entry 4, not to its child at 2.
  index_ = document_->entries_[index_].next;
  return *this;
}

Node::Member Node::MemberIterator::operator*() const {
  // The builder writes a member's value directly after its key, so the value is at the key's index
  // plus one.
  return {Node(document_, index_), Node(document_, index_ + 1)};
}

Node::MemberIterator& Node::MemberIterator::operator++() {
  index_ = document_->entries_[index_ + 1].next;  // past the member's value
  return *this;
}

class DocumentBuilder {
 public:
  DocumentBuilder(Document& document, std::string_view text) : document_(document) {
    document_.text_ = text;
  }

  std::string& decode_buffer() { return document_.strings_; }

  void begin_object(std::size_t begin) { open(Value::Kind::object, begin); }
  void begin_array(std::size_t begin) { open(Value::Kind::array, begin); }
  void end_container(std::size_t end) {
    Document::Entry& entry = document_.entries_[open_.back()];
    open_.pop_back();
    entry.end = end;
    entry.next = document_.entries_.size();
  }

  void key(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    ++document_.entries_[open_.back()].count;
    push_string(raw, decoded, mark, begin, end);
  }
  void string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    count_element();
    push_string(raw, decoded, mark, begin, end);
  }
  void null(std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::null, begin, end);
  }
  void boolean(bool value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::boolean, begin, end).boolean = value;
  }
  void unsigned_integer(std::uint64_t value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::unsigned_integer, begin, end).unsigned_integer = value;
  }
  void signed_integer(std::int64_t value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::signed_integer, begin, end).signed_integer = value;
  }
  void floating(double value, std::size_t begin, std::size_t end) {
    count_element();
    push(Value::Kind::floating, begin, end).floating = value;
  }

 private:
  // The link starts as the next index, which is right for scalars and keys; end_container corrects
  // it for containers. The reference returned is valid until the next push.
  Document::Entry& push(Value::Kind kind, std::size_t begin, std::size_t end) {
    Document::Entry& entry = document_.entries_.emplace_back();
    entry.kind = kind;
    entry.begin = begin;
    entry.end = end;
    entry.next = document_.entries_.size();
    return entry;
  }

  void push_string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    Document::Entry& entry = push(Value::Kind::string, begin, end);
    entry.decoded = decoded;
    if (decoded) {
      // The decoded text was appended to strings_ from `mark` on, so the bytes since then are this
      // string's.
      entry.offset = mark;
      entry.count = document_.strings_.size() - mark;
    } else {
      // `raw` must point into text_ here, since the offset is the distance between the two
      // pointers.
      entry.offset = static_cast<std::size_t>(raw.data() - document_.text_.data());
      entry.count = raw.size();
    }
  }

  // A value inside an array counts as its element (a member value is counted
  // with its key).
  void count_element() {
    if (open_.empty()) return;
    Document::Entry& parent = document_.entries_[open_.back()];
    if (parent.kind == Value::Kind::array) ++parent.count;
  }

  void open(Value::Kind kind, std::size_t begin) {
    // Counted before the container is put on open_, so it adds to its parent's count and not to
    // its own.
    count_element();
    push(kind, begin, begin);
    open_.push_back(document_.entries_.size() - 1);
  }

  Document& document_;
  // Containers not yet closed, innermost last. They are kept as indices because the entry vector
  // moves its elements as it grows. Each begin call needs a matching end_container, which closes
  // the innermost.
  std::vector<std::size_t> open_;
};

Result<Document> parse_document(std::string_view text) {
  Document document;
  DocumentBuilder builder(document, text);
  ZELTO_TRY_STATUS(detail::Parser<DocumentBuilder>(text, builder).run());
  // No Node exists yet, so moving the document out breaks no pointer to it; its entries hold
  // offsets and indices.
  return document;
}

// Replays the subtree's entries into a value builder, closing containers
// where their entries end.
Value Node::to_value() const {
  const auto& entries = document_->entries_;
  struct Open {
    std::size_t next;  // index past the container's entries
    bool object;
    bool expect_key;
  };
  std::vector<Open> open;
  detail::ValueBuilder builder;
  std::size_t last = entries[index_].next;
  for (std::size_t i = index_; i < last; ++i) {
    // Several containers can end at the same entry, so all of them are closed before entry i is
    // added. In [[1],2] the inner array closes when i reaches 3.
    while (!open.empty() && open.back().next == i) {
      builder.end_container(0);
      open.pop_back();
    }
    const Document::Entry& entry = entries[i];
    bool is_key = false;
    if (!open.empty() && open.back().object) {
      // Inside an object the entries alternate between key and value. A nested container flips the
      // flag once, as its own children are handled by the frame pushed for it.
      is_key = open.back().expect_key;
      open.back().expect_key = !is_key;
    }
    Node node(document_, i);
    switch (entry.kind) {
      case Kind::null: builder.null(0, 0); break;
      case Kind::boolean: builder.boolean(entry.boolean, 0, 0); break;
      case Kind::unsigned_integer: builder.unsigned_integer(entry.unsigned_integer, 0, 0); break;
      case Kind::signed_integer: builder.signed_integer(entry.signed_integer, 0, 0); break;
      case Kind::floating: builder.floating(entry.floating, 0, 0); break;
      case Kind::string:
        if (is_key) {
          builder.key(node.as_string(), false, 0, 0, 0);
        } else {
          builder.string(node.as_string(), false, 0, 0, 0);
        }
        break;
      case Kind::array:
      case Kind::object:
        if (entry.kind == Kind::object) {
          builder.begin_object(0);
        } else {
          builder.begin_array(0);
        }
        open.push_back({entry.next, entry.kind == Kind::object, true});
        break;
    }
  }
  // Containers that end at `last` are not met by the check inside the loop, so they are closed
  // here.
  while (!open.empty()) {
    builder.end_container(0);
    open.pop_back();
  }
  return builder.take();
}

}  // namespace zelto::json
