#include "agent/src/providers/message_transform.hpp"

#include <algorithm>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

// Where an image of the output is, and the byte length of its data.
struct ImageAt {
  std::size_t entry;
  std::size_t size;
};

// The tool calls renamed in pass 1, old id to new id; the first renaming of
// an id is the one that counts. Old ids are views into the input list,
// which outlives the transform.
//
// Nearly every result answers a call of the latest reply, whose renaming
// the pending calls carry, so the renamings are only listed as they come
// (in order, without hashing); the table is built from the list, and kept
// up with it, once a result asks for an older one.
class IdRenamings {
 public:
  void add(std::string_view old_id, const SharedText& new_id) {
    // Where one call is renamed, most are.
    if (list_.empty()) list_.reserve(64);
    list_.emplace_back(old_id, new_id);
  }

  // The first renaming of `id`, if it has one; valid until the next call.
  const SharedText* find(std::string_view id) {
    if (list_.empty()) return nullptr;
    if (table_.empty()) table_.reserve(list_.size());
    for (; mapped_ < list_.size(); ++mapped_) table_.try_emplace(list_[mapped_].first, list_[mapped_].second);
    const auto found = table_.find(id);
    return found == table_.end() ? nullptr : &found->second;
  }

 private:
  std::vector<std::pair<std::string_view, SharedText>> list_;
  // The first `mapped_` renamings of the list.
  boost::unordered_flat_map<std::string_view, SharedText, std::hash<std::string_view>> table_;
  std::size_t mapped_ = 0;
};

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

// Reasoning that a reply of the receiver's own loses: blank, without a
// usable signature.
bool is_blank(std::string_view text) { return text::skip_unicode_white_space(text, 0) == text.size(); }

bool is_dropped_thinking(const AssistantPart& part) {
  const auto* thinking = std::get_if<ThinkingPart>(&part);
  if (thinking == nullptr || (thinking->signature && !thinking->signature->empty())) return false;
  return is_blank(thinking->thinking);
}

// Appends what `part` becomes for the target, if anything. Tool calls are
// never dropped and keep their order.
void append_rewritten(std::vector<AssistantPart>& content, const AssistantPart& part, bool same_source,
                      const TransformTarget& target, IdRenamings& renamings) {
  if (const auto* thinking = std::get_if<ThinkingPart>(&part)) {
    if (same_source && thinking->signature && !thinking->signature->empty()) {
      content.push_back(part);
    } else if (is_blank(thinking->thinking)) {
      // blank reasoning without a usable signature is dropped
    } else if (same_source) {
      content.push_back(part);
    } else {
      content.emplace_back(TextPart{thinking->thinking});
    }
  } else if (const auto* call = std::get_if<ToolCall>(&part)) {
    if (same_source || !target.normalize_tool_call_id) {
      content.push_back(part);
      return;
    }
    std::string normalized = target.normalize_tool_call_id(call->id);
    if (normalized == call->id.view()) {
      content.push_back(part);
      return;
    }
    SharedText new_id(normalized);
    renamings.add(call->id.view(), new_id);
    content.emplace_back(std::in_place_type<ToolCall>, std::move(new_id), call->name, call->arguments);
  } else if (std::holds_alternative<ServerBlockPart>(part)) {
    if (same_source) content.push_back(part);
  } else {
    content.push_back(part);  // Text, also when empty
  }
}

bool contains(const std::vector<SharedText>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::vector<ContentPart>& image_content(AgentMessage& message) {
  if (auto* user = std::get_if<UserMessage>(&message)) return user->content;
  return std::get<ToolResultMessage>(message).content;
}

// Pass 3: keep the newest images within the request's limits. `images` lists
// every image of the output, oldest first.
void limit_images(std::vector<TransformEntry>& output, const std::vector<ImageAt>& images) {
  const std::size_t count = images.size();
  std::size_t kept_by_size = 1;  // the newest image always counts
  std::size_t total = images.back().size;
  while (kept_by_size < count) {
    const std::size_t size = images[count - 1 - kept_by_size].size;
    if (total > kMaxRequestImageBytes || size > kMaxRequestImageBytes - total) break;
    total += size;
    ++kept_by_size;
  }
  const std::size_t removed_by_count =
      count <= kMaxRequestImages ? 0 : 10 * ((count - kMaxRequestImages + 9) / 10);
  const std::size_t remove = std::min(std::max(count - kept_by_size, removed_by_count), count - 1);

  const SharedText& note = shared_note(kOlderImageOmittedNote);
  std::size_t seen = 0;
  std::size_t next = 0;  // the first image not replaced yet
  while (next < remove) {
    const std::size_t entry = images[next].entry;
    auto& content = image_content(output[entry].message);
    std::vector<ContentPart> rebuilt;
    rebuilt.reserve(content.size());
    for (auto& part : content) {
      if (std::holds_alternative<ImagePart>(part) && seen++ < remove) {
        if (rebuilt.empty() || !is_text_equal_to(rebuilt.back(), kOlderImageOmittedNote))
          rebuilt.push_back(TextPart{note});
        continue;
      }
      rebuilt.push_back(std::move(part));
    }
    content = std::move(rebuilt);
    while (next < images.size() && images[next].entry == entry) ++next;
  }
}

// Pass 1 rewrites each message on its own; pass 2 pairs calls and results
// over the rewritten list. Pass 1 of a message depends only on the messages
// before it, so both run in one walk and no intermediate list is built.
class Rewriter {
 public:
  Rewriter(const TransformTarget& target, const Clock& clock, std::size_t size) : target_(target), clock_(clock) {
    output_.reserve(size);
  }

  void add(std::size_t position, const AgentMessage& message) {
    // Each kept message is copied once, straight into its entry, and edited
    // there.
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      fill_missing_tool_results(output_, pending_, answered_, clock_);
      auto& copy = std::get<UserMessage>(output_.emplace_back(position, *user).message);
      drop_images_if_unsupported(copy.content, target_.supports_images, kImageOmittedNote);
      note_images(copy.content);
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      fill_missing_tool_results(output_, pending_, answered_, clock_);
      // Rewritten straight into its entry, and first: the ids a failed
      // reply renamed still count.
      auto& copy = std::get<AssistantMessage>(output_.emplace_back(position, AssistantMessage{}).message);
      rewrite(*assistant, copy);
      // A failed or cancelled reply is not sent, and neither are its calls.
      if (is_failed(copy.stop_reason)) {
        output_.pop_back();
        return;
      }
      // The calls of the copy pair with those of the input, in order.
      auto original = assistant->content.begin();
      for (const auto& part : copy.content) {
        const auto* call = std::get_if<ToolCall>(&part);
        if (call == nullptr) continue;
        while (!std::holds_alternative<ToolCall>(*original)) ++original;
        pending_.push_back({call->id, call->name, std::get<ToolCall>(*original++).id.view()});
      }
    } else if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      std::string_view id = result->tool_call_id.view();
      const auto latest = std::find_if(pending_.begin(), pending_.end(),
                                       [&](const PendingToolCall& call) { return call.original_id == id; });
      // A renaming is a function of the id, so the latest reply's is the first.
      const SharedText* renamed = latest != pending_.end() && latest->id != id ? &latest->id : renamings_.find(id);
      if (renamed) id = renamed->view();
      // The provider APIs refuse a result whose call is not pending in the
      // latest reply, and one such result would fail every later request.
      const bool expected =
          std::any_of(pending_.begin(), pending_.end(), [&](const auto& call) { return call.id == id; });
      if (!expected || contains(answered_, id)) return;
      auto& copy = std::get<ToolResultMessage>(output_.emplace_back(position, *result).message);
      if (renamed) copy.tool_call_id = *renamed;
      drop_images_if_unsupported(copy.content, target_.supports_images, kToolImageOmittedNote);
      answered_.push_back(copy.tool_call_id);
      note_images(copy.content);
    }
    // Custom messages have no place in a request and are dropped.
  }

  std::vector<TransformEntry> finish() && {
    fill_missing_tool_results(output_, pending_, answered_, clock_);
    if (!images_.empty()) limit_images(output_, images_);
    return std::move(output_);
  }

 private:
  // Notes the images of the content of the latest entry.
  void note_images(const std::vector<ContentPart>& content) {
    for (const auto& part : content)
      if (const auto* image = std::get_if<ImagePart>(&part)) images_.push_back({output_.size() - 1, image->data.size()});
  }

  // Writes what `assistant` becomes into `out`, a fresh message.
  void rewrite(const AssistantMessage& assistant, AssistantMessage& out) {
    const bool same_source =
        assistant.provider.view() == target_.provider_id && assistant.model.view() == target_.model_id;
    // Most replies come through unchanged: they are copied whole.
    if (same_source && std::none_of(assistant.content.begin(), assistant.content.end(), is_dropped_thinking)) {
      out = assistant;
      return;
    }
    out.content.reserve(assistant.content.size());
    for (const auto& part : assistant.content) append_rewritten(out.content, part, same_source, target_, renamings_);
    out.provider = assistant.provider;
    out.model = assistant.model;
    out.usage = assistant.usage;
    out.stop_reason = assistant.stop_reason;
    out.error_message = assistant.error_message;
    out.timestamp = assistant.timestamp;
  }

  const TransformTarget& target_;
  const Clock& clock_;
  IdRenamings renamings_;
  std::vector<TransformEntry> output_;
  std::vector<PendingToolCall> pending_;
  std::vector<SharedText> answered_;
  std::vector<ImageAt> images_;
};

}  // namespace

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

void fill_missing_tool_results(std::vector<TransformEntry>& output, std::vector<PendingToolCall>& pending,
                               std::vector<SharedText>& answered, const Clock& clock) {
  static const SharedText no_result(kNoResultProvided);
  for (const auto& call : pending) {
    if (contains(answered, call.id)) continue;
    ToolResultMessage synthetic;
    synthetic.tool_call_id = call.id;
    synthetic.tool_name = call.name;
    synthetic.content.push_back(TextPart{no_result});
    synthetic.is_error = true;
    synthetic.timestamp = now_ms(clock);
    const std::size_t source = output.empty() ? 0 : output.back().source;
    output.push_back({source, std::move(synthetic)});
  }
  pending.clear();
  answered.clear();
}

std::vector<TransformEntry> transform_messages_with_sources(std::span<const AgentMessage> messages,
                                                            const TransformTarget& target, const Clock& clock) {
  Rewriter rewriter(target, clock, messages.size());
  for (std::size_t position = 0; position < messages.size(); ++position) rewriter.add(position, messages[position]);
  return std::move(rewriter).finish();
}

std::vector<AgentMessage> transform_messages_for_request(std::span<const AgentMessage> messages,
                                                         const TransformTarget& target, const Clock& clock) {
  auto entries = transform_messages_with_sources(messages, target, clock);
  std::vector<AgentMessage> plain;
  plain.reserve(entries.size());
  for (auto& entry : entries) plain.push_back(std::move(entry.message));
  return plain;
}

}  // namespace zelto::agent
