// Builds a Value from the parser's tokens (see parse_core.hpp); also replays
// a Document's nodes. Open containers keep their pending members on two flat
// stacks, so building never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::json::detail {

class ValueBuilder {
 public:
  std::string& decode_buffer() {
    scratch_.clear();
    return scratch_;
  }

  void begin_object(std::size_t) { open_.push_back({true, values_.size(), keys_.size()}); }
  void begin_array(std::size_t) { open_.push_back({false, values_.size(), 0}); }

  void end_container(std::size_t) {
    Open open = open_.back();
    open_.pop_back();
    if (open.object) {
      std::vector<Object::Member> members;
      members.reserve(keys_.size() - open.keys);
      for (std::size_t i = open.keys; i < keys_.size(); ++i) {
        members.emplace_back(std::move(keys_[i]), std::move(values_[open.values + (i - open.keys)]));
      }
      keys_.resize(open.keys);
      values_.resize(open.values);
      values_.emplace_back(Object::from_members(std::move(members)));
    } else {
      Array elements(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(open.values)),
                     std::make_move_iterator(values_.end()));
      values_.resize(open.values);
      values_.emplace_back(std::move(elements));
    }
  }

  // A decoded text becomes the value itself when the buffer is about its
  // size (the parser sizes it to the raw string); else it is copied out, so
  // the buffer keeps its capacity and the text gets one allocation of its
  // own.
  void key(std::string_view raw, bool decoded, std::size_t, std::size_t, std::size_t) {
    keys_.emplace_back(decoded ? take_decoded() : std::string(raw));
  }
  void string(std::string_view raw, bool decoded, std::size_t, std::size_t, std::size_t) {
    values_.emplace_back(decoded ? take_decoded() : std::string(raw));
  }
  void null(std::size_t, std::size_t) { values_.emplace_back(); }
  void boolean(bool value, std::size_t, std::size_t) { values_.emplace_back(value); }
  void unsigned_integer(std::uint64_t value, std::size_t, std::size_t) { values_.emplace_back(value); }
  void signed_integer(std::int64_t value, std::size_t, std::size_t) { values_.emplace_back(value); }
  void floating(double value, std::size_t, std::size_t) { values_.emplace_back(value); }

  // The finished value, once every container is closed.
  Value take() { return std::move(values_.back()); }

 private:
  // The decoded text: the buffer itself when it is about the text's size.
  std::string take_decoded() {
    if (scratch_.capacity() <= scratch_.size() + scratch_.size() / 4 + 32) return std::move(scratch_);
    return scratch_;
  }

  struct Open {
    bool object;
    std::size_t values;  // where its values start on values_
    std::size_t keys;    // where its keys start on keys_
  };
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::vector<Open> open_;
  std::string scratch_;
};

}  // namespace zelto::json::detail
