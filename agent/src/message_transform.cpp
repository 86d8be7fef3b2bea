/*
 * Turns a stored conversation into the messages for one request to a given provider and model.
 * Pass 1 adapts each message and renames tool call ids, pass 2 pairs calls with results, and pass
 * 3 trims old images when the target accepts images. The order matters: pairing compares ids after
 * renaming, and trimming counts only images in messages that survived pairing. Each entry carries
 * an input position through the passes, so the output can be mapped back to the input.
 */
#include "agent/src/message_transform.hpp"

#include <algorithm>
#include <optional>

#include "agent/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

// Old and new id of a tool call renamed in pass 1, in the order met.
using IdMap = std::vector<std::pair<SharedText, SharedText>>;

// A rewritten message with its input position.
struct Positioned {
  // Stays the index in the original span, so numbers are skipped where a message was dropped.
  std::size_t source;
  AgentMessage message;
};

// Text other than the three notes falls through to the older-image note, so a caller with its own
// note must check first, as `replace_images_with_note` does.
const SharedText& shared_note(std::string_view note) {
  // The notes are few and fixed; every replacement shares one copy of each.
  static const SharedText image(kImageOmittedNote);
  static const SharedText tool_image(kToolImageOmittedNote);
  static const SharedText older(kOlderImageOmittedNote);
  if (note == kImageOmittedNote) return image;
  if (note == kToolImageOmittedNote) return tool_image;
  return older;
}

bool has_image(const std::vector<ContentPart>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [](const ContentPart& part) { return std::holds_alternative<ImagePart>(part); });
}

bool is_text_equal_to(const ContentPart& part, std::string_view text) {
  const auto* text_part = std::get_if<TextPart>(&part);
  return text_part && text_part->text == text;
}

void drop_images_if_unsupported(std::vector<ContentPart>& content, bool supports_images, std::string_view note) {
  if (!supports_images && has_image(content)) content = replace_images_with_note(content, note);
}

// Returns the part to send, or nullopt to leave it out. Signatures and server blocks go back only
// to the provider and model that wrote them; thinking for another model becomes ordinary text.
std::optional<AssistantPart> rewrite_part(const AssistantPart& part, bool same_source,
                                          const TransformTarget& target, IdMap& ids) {
  if (const auto* thinking = std::get_if<ThinkingPart>(&part)) {
    // A signed block is kept even when its text is blank, so this check must precede the one for
    // blank text.
    if (same_source && thinking->signature && !thinking->signature->empty()) return part;
    if (text::trim_unicode(thinking->thinking).empty()) return std::nullopt;
    if (same_source) return part;
    return TextPart{thinking->thinking};
  }
  if (const auto* call = std::get_if<ToolCall>(&part)) {
    if (same_source || !target.normalize_tool_call_id) return part;
    std::string normalized = target.normalize_tool_call_id(call->id);
    if (normalized == call->id.view()) return part;
    ToolCall renamed = *call;
    renamed.id = SharedText(normalized);
    // Without this pair the result would keep the old id, and pass 2 would drop it and insert an
    // error result instead.
    ids.emplace_back(call->id, renamed.id);
    return renamed;
  }
  if (std::holds_alternative<ServerBlockPart>(part)) {
    if (same_source) return part;
    return std::nullopt;
  }
  return part;  // Text, also when empty
}

// Pass 1: each message on its own. Custom messages have no place in a
// request and are dropped.
std::vector<Positioned> rewrite_messages(std::span<const AgentMessage> messages, const TransformTarget& target) {
  std::vector<Positioned> rewritten;
  rewritten.reserve(messages.size());
  // Filled by assistant messages and read by tool results in the same loop, so a rename reaches
  // only results that come after their call.
  IdMap ids;
  for (std::size_t position = 0; position < messages.size(); ++position) {
    const AgentMessage& message = messages[position];
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      UserMessage copy = *user;
      drop_images_if_unsupported(copy.content, target.supports_images, kImageOmittedNote);
      rewritten.push_back({position, std::move(copy)});
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      const bool same_source =
          assistant->provider.view() == target.provider_id && assistant->model.view() == target.model_id;
      // The copy starts empty and takes its fields one by one; a field not copied here is left at
      // its default.
      AssistantMessage copy;
      copy.content.reserve(assistant->content.size());
      for (const auto& part : assistant->content)
        if (auto kept = rewrite_part(part, same_source, target, ids)) copy.content.push_back(std::move(*kept));
      copy.provider = assistant->provider;
      copy.model = assistant->model;
      copy.usage = assistant->usage;
      copy.stop_reason = assistant->stop_reason;
      copy.error_message = assistant->error_message;
      copy.timestamp = assistant->timestamp;
      rewritten.push_back({position, std::move(copy)});
    } else if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      ToolResultMessage copy = *result;
      drop_images_if_unsupported(copy.content, target.supports_images, kToolImageOmittedNote);
      const auto renamed = std::find_if(ids.begin(), ids.end(),
                                        [&](const auto& pair) { return pair.first == copy.tool_call_id; });
      if (renamed != ids.end()) copy.tool_call_id = renamed->second;
      rewritten.push_back({position, std::move(copy)});
    }
  }
  return rewritten;
}

bool contains(const std::vector<SharedText>& ids, const SharedText& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Pass 2: drop failed replies and orphan results, answer unanswered calls.
std::vector<TransformEntry> pair_tool_results(std::vector<Positioned> rewritten) {
  std::vector<TransformEntry> output;
  output.reserve(rewritten.size());
  // `pending` holds the calls of the latest kept reply, `answered` the ids already matched. If a
  // reply calls A and B and only B's result precedes the next user message, the output is the
  // reply, B's result, an error result for A, then the user message.
  std::vector<PendingToolCall> pending;
  std::vector<SharedText> answered;
  for (auto& [source, message] : rewritten) {
    if (std::holds_alternative<UserMessage>(message)) {
      fill_missing_tool_results(output, pending, answered);
      output.push_back({source, std::move(message)});
    } else if (auto* assistant = std::get_if<AssistantMessage>(&message)) {
      fill_missing_tool_results(output, pending, answered);
      // Skipped before its own calls are recorded, so results that belong to a failed reply find
      // no pending call and are dropped too.
      if (is_failed(assistant->stop_reason)) continue;
      // Ids and names must be taken before the message is moved away below.
      for (const auto& part : assistant->content)
        if (const auto* call = std::get_if<ToolCall>(&part)) pending.push_back({call->id, call->name});
      output.push_back({source, std::move(message)});
    } else if (auto* result = std::get_if<ToolResultMessage>(&message)) {
      // The provider APIs refuse a result whose call is not the latest
      // reply's, and one such result would fail every later request.
      const bool expected =
          std::any_of(pending.begin(), pending.end(), [&](const auto& call) { return call.id == result->tool_call_id; });
      if (!expected || contains(answered, result->tool_call_id)) continue;
      answered.push_back(result->tool_call_id);
      output.push_back({source, std::move(message)});
    }
  }
  fill_missing_tool_results(output, pending, answered);
  return output;
}

// Points at the list inside the message, so pass 3 can replace it in place.
std::vector<ContentPart>* image_content(AgentMessage& message) {
  if (auto* user = std::get_if<UserMessage>(&message)) return &user->content;
  if (auto* result = std::get_if<ToolResultMessage>(&message)) return &result->content;
  return nullptr;
}

// Pass 3: keep the newest images within the request's limits.
void limit_images(std::vector<TransformEntry>& output) {
  std::vector<std::size_t> sizes;
  for (auto& entry : output)
    if (const auto* content = image_content(entry.message))
      for (const auto& part : *content)
        if (const auto* image = std::get_if<ImagePart>(&part)) sizes.push_back(image->data.size());
  const std::size_t count = sizes.size();
  if (count == 0) return;

  std::size_t kept_by_size = 1;  // the newest image always counts
  std::size_t total = sizes.back();
  while (kept_by_size < count) {
    const std::size_t size = sizes[count - 1 - kept_by_size];
    // When the newest image alone exceeds the limit, the first test stops the subtraction from
    // wrapping around. Comparing with the remainder avoids overflow in the sum.
    if (total > kMaxRequestImageBytes || size > kMaxRequestImageBytes - total) break;
    total += size;
    ++kept_by_size;
  }
  // Rounds the excess up to whole tens: 1 too many removes 10, 11 too many give (11 + 9) / 10 = 2
  // and remove 20. This cut thus moves once per ten added images.
  const std::size_t removed_by_count =
      count <= kMaxRequestImages ? 0 : 10 * ((count - kMaxRequestImages + 9) / 10);
  // The stricter limit decides, capped so that the newest image stays.
  const std::size_t remove = std::min(std::max(count - kept_by_size, removed_by_count), count - 1);
  if (remove == 0) return;

  const SharedText& note = shared_note(kOlderImageOmittedNote);
  std::size_t seen = 0;
  for (auto& entry : output) {
    if (seen >= remove) break;
    auto* content = image_content(entry.message);
    if (!content || !has_image(*content)) continue;
    std::vector<ContentPart> rebuilt;
    rebuilt.reserve(content->size());
    for (auto& part : *content) {
      // `seen` advances only on images, as the type test comes first. With `remove` at 2, image,
      // image, text, image becomes note, text, image.
      if (std::holds_alternative<ImagePart>(part) && seen++ < remove) {
        if (rebuilt.empty() || !is_text_equal_to(rebuilt.back(), kOlderImageOmittedNote))
          rebuilt.push_back(TextPart{note});
        continue;
      }
      rebuilt.push_back(std::move(part));
    }
    *content = std::move(rebuilt);
  }
}

}  // namespace

// Each run of parts that are not text becomes one note: image, image, "x", image gives note, "x",
// note. A text part equal to the note also suppresses a note right after it.
std::vector<ContentPart> replace_images_with_note(std::span<const ContentPart> parts, std::string_view note) {
  std::vector<ContentPart> replaced;
  replaced.reserve(parts.size());
  const SharedText shared = note == kImageOmittedNote || note == kToolImageOmittedNote ||
                                    note == kOlderImageOmittedNote
                                ? shared_note(note)
                                : SharedText(note);
  bool last_is_note = false;
  for (const auto& part : parts) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
      replaced.push_back(part);
      last_is_note = text->text == note;
    } else {
      if (!last_is_note) replaced.push_back(TextPart{shared});
      last_is_note = true;
    }
  }
  return replaced;
}

// Adds an error result for each unanswered call, in call order. It must run before the next user
// or assistant message is appended, so that the results stay behind their reply.
void fill_missing_tool_results(std::vector<TransformEntry>& output, std::vector<PendingToolCall>& pending,
                               std::vector<SharedText>& answered) {
  static const SharedText no_result(kNoResultProvided);
  for (const auto& call : pending) {
    if (contains(answered, call.id)) continue;
    ToolResultMessage synthetic;
    synthetic.tool_call_id = call.id;
    synthetic.tool_name = call.name;
    synthetic.content.push_back(TextPart{no_result});
    synthetic.is_error = true;
    synthetic.timestamp = now_ms();
    // A synthetic result has no input message, so it takes the position of the entry before it.
    const std::size_t source = output.empty() ? 0 : output.back().source;
    output.push_back({source, std::move(synthetic)});
  }
  // Clearing both lists lets a later reply reuse an id without it counting as answered.
  pending.clear();
  answered.clear();
}

std::vector<TransformEntry> transform_messages_with_sources(std::span<const AgentMessage> messages,
                                                            const TransformTarget& target) {
  auto output = pair_tool_results(rewrite_messages(messages, target));
  // Without image support, pass 1 has already replaced the images with notes.
  if (target.supports_images) limit_images(output);
  return output;
}

std::vector<AgentMessage> transform_messages_for_request(std::span<const AgentMessage> messages,
                                                         const TransformTarget& target) {
  auto entries = transform_messages_with_sources(messages, target);
  std::vector<AgentMessage> plain;
  plain.reserve(entries.size());
  for (auto& entry : entries) plain.push_back(std::move(entry.message));
  return plain;
}

}  // namespace zelto::agent
