#include "agent/src/json/document.hpp"

#include <cstdlib>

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
  if (entry.kind != Kind::object) return {{document_, 0}, {document_, 0}};
  return {{document_, index_ + 1}, {document_, entry.next}};
}

Node::Range<Node::ElementIterator> Node::elements() const {
  const auto& entry = document_->entries_[index_];
  if (entry.kind != Kind::array) return {{document_, 0}, {document_, 0}};
  return {{document_, index_ + 1}, {document_, entry.next}};
}

Node::ElementIterator& Node::ElementIterator::operator++() {
  index_ = document_->entries_[index_].next;
  return *this;
}

Node::Member Node::MemberIterator::operator*() const {
  return {Node(document_, index_), Node(document_, index_ + 1)};
}

Node::MemberIterator& Node::MemberIterator::operator++() {
  index_ = document_->entries_[index_ + 1].next;  // past the member's value
  return *this;
}

}  // namespace zelto::json
