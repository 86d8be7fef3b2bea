#include "base/src/json/direct_ops.hpp"

#include <array>
#include <new>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>

#include "base/src/json/parse_core.hpp"
#include "base/src/json/record_rules.hpp"
#include "base/src/json/seen_fields.hpp"
#include "base/src/json/value_builder.hpp"

namespace zelto::json::detail {
namespace {

// Where a value goes: its type's operations and the member's address.
struct Slot {
  const DirectOps* ops = nullptr;
  void* member = nullptr;
};

// One open object or array of the record being filled.
struct Frame {
  enum class Kind : std::uint8_t { record, tagged, list };
  Kind kind = Kind::record;
  void* out = nullptr;
  const DirectOps* ops = nullptr;  // the record's, union's or list's
  // Records: a union's tag, which must not come again among its variant's
  // members (the document readers refuse it as a duplicate).
  const std::string_view* tag = nullptr;
  SeenFields seen;
  std::size_t expected = 0;  // the field after the last one met
  Slot pending;              // records: the member the coming value fills
  bool skip = false;         // records: the coming value is an unknown member's
  bool tag_next = false;     // unions: the coming value is the tag
};

// Records nest a few levels deep; a deeper text is left to the document
// readers rather than given a stack that grows.
constexpr std::size_t max_frames = 32;

// A frame's room, made only when the frame is pushed: a read would
// otherwise clear the whole stack first, which costs more than a small
// record's reading.
union FrameRoom {
  FrameRoom() {}
  Frame frame;
};
static_assert(std::is_trivially_destructible_v<Frame>);

// The parser's builder (parse_core.hpp) that fills a record. Any token it
// cannot place makes it stop filling; the parser still checks the rest of
// the text, and the caller reads it again the other way.
class DirectBuilder {
 public:
  DirectBuilder(const DirectOps& root, void* out) : root_{&root, out} {}

  bool filled() const { return !failed_ && root_taken_ && depth_ == 0; }

  std::string& decode_buffer() {
    if (value_depth_ > 0) return values_->decode_buffer();
    buffer_.clear();
    return buffer_;
  }

  void begin_object(std::size_t begin) {
    if (failed_ || nested(begin, true)) return;
    Slot slot;
    if (!next_slot(slot) || !unwrap(slot, false)) return;
    switch (slot.ops->kind) {
      case DirectOps::Kind::record:
        if (slot.ops->record->has_embedded) return fail();
        push(Frame::Kind::record, slot);
        return;
      case DirectOps::Kind::tagged:
        push(Frame::Kind::tagged, slot);
        return;
      case DirectOps::Kind::value:
        return begin_value(slot, begin, true);
      default:
        return fail();
    }
  }

  void begin_array(std::size_t begin) {
    if (failed_ || nested(begin, false)) return;
    Slot slot;
    if (!next_slot(slot) || !unwrap(slot, false)) return;
    switch (slot.ops->kind) {
      case DirectOps::Kind::list:
        slot.ops->clear(slot.member);
        push(Frame::Kind::list, slot);
        return;
      case DirectOps::Kind::value:
        return begin_value(slot, begin, false);
      default:
        return fail();
    }
  }

  void end_container(std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) {
      values_->end_container(end);
      if (--value_depth_ == 0) value_slot_.ops->set_value(value_slot_.member, values_->take());
      return;
    }
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    Frame& frame = rooms_[depth_ - 1].frame;
    if (frame.kind == Frame::Kind::tagged) return fail();  // no tag first
    if (frame.kind == Frame::Kind::record && !finish(frame)) return fail();
    --depth_;
  }

  void key(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->key(raw, decoded, mark, begin, end);
    if (skip_depth_ > 0) return;
    const std::string_view name = decoded ? std::string_view(buffer_) : raw;
    Frame& frame = rooms_[depth_ - 1].frame;
    if (frame.kind == Frame::Kind::tagged) {
      if (!same_name(name, frame.ops->tagged->tag)) return fail();
      frame.tag_next = true;
      return;
    }
    if (frame.tag && same_name(name, *frame.tag)) return fail();
    const RecordOps& record = *frame.ops->record;
    const auto index = record.find(name, frame.expected);
    if (!index) {
      frame.skip = true;
      return;
    }
    const DirectOps* direct = frame.ops->fields[*index];
    if (frame.seen.test(*index) || !direct) return fail();
    frame.seen.set(*index);
    frame.expected = *index + 1;
    frame.pending = {direct, record.fields[*index].in(frame.out)};
  }

  void string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->string(raw, decoded, mark, begin, end);
    if (skip_depth_ > 0) return;
    if (depth_ > 0 && rooms_[depth_ - 1].frame.tag_next) return choose_variant(decoded ? std::string_view(buffer_) : raw);
    Slot slot;
    if (!scalar_slot(slot) || !unwrap(slot, false)) return;
    switch (slot.ops->kind) {
      case DirectOps::Kind::text:
        if (decoded) return slot.ops->take_text(slot.member, buffer_);
        return slot.ops->set_text(slot.member, raw);
      case DirectOps::Kind::value:
        return slot.ops->set_value(slot.member, Value(std::string(decoded ? std::string_view(buffer_) : raw)));
      case DirectOps::Kind::enumeration: {
        const std::string_view name = decoded ? std::string_view(buffer_) : raw;
        for (std::size_t i = 0; i < slot.ops->names.size(); ++i) {
          if (slot.ops->names[i] == name) return slot.ops->set_index(slot.member, i);
        }
        return fail();
      }
      default:
        return fail();
    }
  }

  void null(std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->null(begin, end);
    Slot slot;
    if (!scalar_slot(slot) || !unwrap(slot, true)) return;
    if (slot.ops->kind != DirectOps::Kind::value) return fail();
    slot.ops->set_value(slot.member, Value());
  }

  void boolean(bool flag, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->boolean(flag, begin, end);
    Slot slot;
    if (!scalar_slot(slot) || !unwrap(slot, false)) return;
    if (slot.ops->kind == DirectOps::Kind::flag) return slot.ops->set_flag(slot.member, flag);
    if (slot.ops->kind == DirectOps::Kind::value) return slot.ops->set_value(slot.member, Value(flag));
    fail();
  }

  void unsigned_integer(std::uint64_t number, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->unsigned_integer(number, begin, end);
    integer(number, [&](const Slot& slot) { return slot.ops->set_unsigned(slot.member, number); });
  }

  void signed_integer(std::int64_t number, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->signed_integer(number, begin, end);
    integer(number, [&](const Slot& slot) { return slot.ops->set_signed(slot.member, number); });
  }

  void floating(double number, std::size_t begin, std::size_t end) {
    if (failed_) return;
    if (value_depth_ > 0) return values_->floating(number, begin, end);
    Slot slot;
    if (!scalar_slot(slot) || !unwrap(slot, false)) return;
    if (slot.ops->kind == DirectOps::Kind::number) return slot.ops->set_number(slot.member, number);
    if (slot.ops->kind == DirectOps::Kind::value) return slot.ops->set_value(slot.member, Value(number));
    fail();
  }

 private:
  void fail() { failed_ = true; }

  // Tokens inside an unknown member's value or a value tree's; true when
  // the token was one of those.
  bool nested(std::size_t begin, bool object) {
    if (value_depth_ > 0) {
      ++value_depth_;
      object ? values_->begin_object(begin) : values_->begin_array(begin);
      return true;
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ > 0 && rooms_[depth_ - 1].frame.tag_next) {
      fail();  // a tag that is not a name
      return true;
    }
    if (depth_ > 0 && rooms_[depth_ - 1].frame.skip) {
      rooms_[depth_ - 1].frame.skip = false;
      skip_depth_ = 1;
      return true;
    }
    return false;
  }

  // The slot of the coming value; false after a fault.
  bool next_slot(Slot& slot) {
    if (depth_ == 0) {
      if (root_taken_) {
        fail();
        return false;
      }
      root_taken_ = true;
      slot = root_;
      return true;
    }
    Frame& frame = rooms_[depth_ - 1].frame;
    switch (frame.kind) {
      case Frame::Kind::record:
        slot = std::exchange(frame.pending, Slot{});
        break;
      case Frame::Kind::tagged:
        slot = {};
        break;
      case Frame::Kind::list:
        slot = {frame.ops->element, frame.ops->element ? frame.ops->add(frame.out) : nullptr};
        break;
    }
    if (!slot.ops) fail();
    return slot.ops != nullptr;
  }

  // The slot of a scalar, which an unknown member's value or a tag that is
  // not a name takes instead; false when nothing is to be filled.
  bool scalar_slot(Slot& slot) {
    if (skip_depth_ > 0) return false;
    if (depth_ > 0) {
      Frame& frame = rooms_[depth_ - 1].frame;
      if (frame.skip) {
        frame.skip = false;
        return false;
      }
      if (frame.tag_next) {
        fail();
        return false;
      }
    }
    return next_slot(slot);
  }

  // Optionals made absent by null or present for any other value; false
  // when null has settled the slot or a type takes no direct read.
  bool unwrap(Slot& slot, bool is_null) {
    while (slot.ops->kind == DirectOps::Kind::optional) {
      if (is_null) {
        slot.ops->clear(slot.member);
        return false;
      }
      if (!slot.ops->element) {
        fail();
        return false;
      }
      slot.member = slot.ops->add(slot.member);
      slot.ops = slot.ops->element;
    }
    return true;
  }

  template <class Set>
  void integer(auto number, Set&& set) {
    Slot slot;
    if (!scalar_slot(slot) || !unwrap(slot, false)) return;
    if (slot.ops->kind == DirectOps::Kind::integer) {
      if (!set(slot)) fail();
      return;
    }
    if (slot.ops->kind == DirectOps::Kind::number) return slot.ops->set_number(slot.member, static_cast<double>(number));
    if (slot.ops->kind == DirectOps::Kind::value) return slot.ops->set_value(slot.member, Value(number));
    fail();
  }

  void begin_value(const Slot& slot, std::size_t begin, bool object) {
    values_.emplace();
    value_slot_ = slot;
    value_depth_ = 1;
    object ? values_->begin_object(begin) : values_->begin_array(begin);
  }

  void push(Frame::Kind kind, const Slot& slot) {
    if (depth_ == max_frames) return fail();
    Frame& frame = *new (&rooms_[depth_++].frame) Frame{};
    frame.kind = kind;
    frame.ops = slot.ops;
    frame.out = slot.member;
  }

  // The union's variant its tag names becomes the record being filled.
  void choose_variant(std::string_view name) {
    Frame& frame = rooms_[depth_ - 1].frame;
    const TaggedOps& tagged = *frame.ops->tagged;
    for (std::size_t i = 0; i < tagged.tags.size(); ++i) {
      if (!same_name(tagged.tags[i], name)) continue;
      const AlternativeOps& alternative = tagged.alternatives[i];
      if (alternative.record->has_embedded) return fail();
      const DirectOps* variant = frame.ops->alternatives[i];
      void* record = alternative.emplace(frame.out);
      frame = Frame{};
      frame.kind = Frame::Kind::record;
      frame.ops = variant;
      frame.out = record;
      frame.tag = &tagged.tag;
      return;
    }
    fail();
  }

  // The members the text left out: required ones fail, the others take
  // their default or absence, as the document readers give them.
  static bool finish(const Frame& frame) {
    const RecordOps& record = *frame.ops->record;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      const FieldOps& field = record.fields[i];
      if (frame.seen.test(i)) continue;
      if (field.presence == Presence::required) return false;
      if (field.fill_missing) field.fill_missing(field.in(frame.out));
    }
    return true;
  }

  Slot root_;
  bool root_taken_ = false;
  bool failed_ = false;
  std::array<FrameRoom, max_frames> rooms_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  std::optional<ValueBuilder> values_;
  std::size_t value_depth_ = 0;
  Slot value_slot_;
  std::string buffer_;
};

}  // namespace

bool read_directly(std::string_view text, const DirectOps& root, void* out) {
  DirectBuilder builder(root, out);
  return Parser<DirectBuilder>(text, builder).run().ok() && builder.filled();
}

}  // namespace zelto::json::detail
