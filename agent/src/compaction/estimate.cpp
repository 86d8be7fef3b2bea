/*
 * Measures one message by visiting it with ByteCounter, which adds up the bytes of whatever
 * content its type holds; the sum becomes tokens only at the end. Rounding up thus happens once
 * per message and not per part: a 10-byte text and an image make 4810 bytes, or 1203 tokens.
 */
#include "agent/src/compaction/estimate.hpp"

#include <string>
#include <vector>

#include "base/src/json/write.hpp"

namespace zelto::agent {

namespace {

// Sums the counted bytes of one message; the compact JSON texts it measures
// share one buffer.
class ByteCounter {
 public:
  std::uint64_t bytes = 0;

  void add_json(const json::Value& value) {
    // Clearing first keeps the size that of this value alone, since append_compact adds to what
    // the buffer holds.
    buffer_.clear();
    json::append_compact(buffer_, value);
    bytes += buffer_.size();
  }

  void add_content(const std::vector<ContentPart>& content) {
    for (const ContentPart& part : content) {
      if (const auto* text = std::get_if<TextPart>(&part)) {
        bytes += text->text.size();
      } else {
        bytes += image_estimate_bytes;
      }
    }
  }

  void operator()(const UserMessage& message) { add_content(message.content); }
  void operator()(const ToolResultMessage& message) { add_content(message.content); }
  void operator()(const CustomMessage& message) { add_json(message.data); }
  void operator()(const AssistantMessage& message) {
    for (const AssistantPart& part : message.content) {
      if (const auto* text = std::get_if<TextPart>(&part)) {
        bytes += text->text.size();
      } else if (const auto* thinking = std::get_if<ThinkingPart>(&part)) {
        bytes += thinking->thinking.size();
      } else if (const auto* call = std::get_if<ToolCall>(&part)) {
        bytes += call->name.size();
        add_json(call->arguments);
      } else {
        add_json(std::get<ServerBlockPart>(part).block);
      }
    }
  }

 private:
  std::string buffer_;
};

}  // namespace

std::uint64_t estimate_message_tokens(const AgentMessage& message) {
  ByteCounter counter;
  // The counter is passed as an lvalue, so the visit adds to this very object and its total can be
  // read afterwards.
  std::visit(counter, message);
  return tokens_of_bytes(counter.bytes);
}

}  // namespace zelto::agent
