#include "agent/src/providers/message_transform.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

// Where an image of the output is, and the byte length of its data.
struct ImageAt {
  std::size_t entry;
  std::size_t size;
};

// Whether `reply` came from the receiving provider and model.
bool is_same_source(const AssistantMessage& reply, const TransformTarget& target) {
  return reply.provider.view() == target.provider_id && reply.model.view() == target.model_id;
}

// The renamings of tool calls before a point of the input, old id to new
// id, for the rare result that does not answer the latest reply (whose
// renamings travel with its pending calls). Nothing is noted as the walk
// goes: the table is built from the input when it is first asked, and kept
// up with the walk after that, by asking the normaliser again; it gives the
// same id for the same id. Old ids are views into the input, which outlives
// the transform.
class OlderRenamings {
 public:
  OlderRenamings(std::span<const AgentMessage> input, const TransformTarget& target)
      : input_(input), target_(target) {}

  // The renaming of `id` by a reply before position `end`, if any; valid
  // until the next call.
  const SharedText* find(std::string_view id, std::size_t end) {
    for (; scanned_ < end; ++scanned_) {
      const auto* reply = std::get_if<AssistantMessage>(&input_[scanned_]);
      if (reply == nullptr || is_same_source(*reply, target_)) continue;
      for (const auto& part : reply->content) {
        const auto* call = std::get_if<ToolCall>(&part);
        if (call == nullptr || table_.contains(call->id.view())) continue;
        std::string normalized = target_.normalize_tool_call_id(call->id);
        if (normalized != call->id.view()) table_.emplace(call->id.view(), SharedText(normalized));
      }
    }
    const auto found = table_.find(id);
    return found == table_.end() ? nullptr : &found->second;
  }

 private:
  std::span<const AgentMessage> input_;
  const TransformTarget& target_;
  boost::unordered_flat_map<std::string_view, SharedText, std::hash<std::string_view>> table_;
  std::size_t scanned_ = 0;  // the input before it is in the table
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

bool contains(const std::vector<std::string_view>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A tool call of the latest kept reply, as it is sent. It lives in the
// content of its entry, whose storage stays where it is as the output
// grows: entries move, never copy.
struct PendingCall {
  const ToolCall* sent;
  std::string_view original_id;  // the id in the input, before any renaming
};
static_assert(std::is_nothrow_move_constructible_v<TransformEntry>);

// Appends a synthetic error result ("No result provided") for each pending
// call whose id is not among `answered`, then empties both lists.
void fill_missing_tool_results(std::vector<TransformEntry>& output, std::vector<PendingCall>& pending,
                               std::vector<std::string_view>& answered, const Clock& clock) {
  static const SharedText no_result(kNoResultProvided);
  // The answered ids are those of distinct pending calls: when there are as
  // many, every call has its result.
  if (answered.size() < pending.size()) {
    for (const auto& call : pending) {
      if (contains(answered, call.sent->id)) continue;
      ToolResultMessage synthetic;
      synthetic.tool_call_id = call.sent->id;
      synthetic.tool_name = call.sent->name;
      synthetic.content.push_back(TextPart{no_result});
      synthetic.is_error = true;
      synthetic.timestamp = now_ms(clock);
      const std::size_t source = output.empty() ? 0 : output.back().source;
      output.push_back({source, std::move(synthetic)});
    }
  }
  pending.clear();
  answered.clear();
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
  Rewriter(std::span<const AgentMessage> input, const TransformTarget& target, const Clock& clock)
      : target_(target), clock_(clock), older_renamings_(input, target) {
    output_.reserve(input.size());
  }

  // Each kept message is copied once, straight into its entry, and edited
  // there.
  void add(std::size_t position, const AgentMessage& message) {
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      fill_missing_tool_results(output_, pending_, answered_, clock_);
      auto& copy = std::get<UserMessage>(output_.emplace_back(position, *user).message);
      drop_images_if_unsupported(copy.content, target_.supports_images, kImageOmittedNote);
      note_images(copy.content);
    } else if (const auto* reply = std::get_if<AssistantMessage>(&message)) {
      fill_missing_tool_results(output_, pending_, answered_, clock_);
      add_reply(position, *reply);
    } else if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      add_result(position, *result);
    }
    // Custom messages have no place in a request and are dropped.
  }

  std::vector<TransformEntry> finish() && {
    fill_missing_tool_results(output_, pending_, answered_, clock_);
    if (!images_.empty()) limit_images(output_, images_);
    return std::move(output_);
  }

 private:
  void add_reply(std::size_t position, const AssistantMessage& reply) {
    const bool same_source = is_same_source(reply, target_);
    // The ids a failed reply renamed still count, which the table of older
    // renamings finds in the input.
    if (!same_source && target_.normalize_tool_call_id) older_calls_may_be_renamed_ = true;
    // A failed or cancelled reply is not sent, and neither are its calls.
    if (is_failed(reply.stop_reason)) return;
    // Most replies come through unchanged: they are copied whole.
    if (same_source && std::none_of(reply.content.begin(), reply.content.end(), is_dropped_thinking)) {
      const auto& copy = std::get<AssistantMessage>(output_.emplace_back(position, reply).message);
      for (const auto& part : copy.content)
        if (const auto* call = std::get_if<ToolCall>(&part)) pending_.push_back({call, call->id.view()});
      return;
    }
    AssistantMessage rewritten{.provider = reply.provider,
                               .model = reply.model,
                               .usage = reply.usage,
                               .stop_reason = reply.stop_reason,
                               .error_message = reply.error_message,
                               .timestamp = reply.timestamp};
    rewritten.content.reserve(reply.content.size());
    for (const auto& part : reply.content) append_rewritten(rewritten.content, part, same_source);
    output_.emplace_back(position, std::move(rewritten));
  }

  // Appends what `part` becomes for the target, if anything. Tool calls are
  // never dropped, keep their order and become pending; `content` has room
  // for every part, so a pending call stays where it is.
  void append_rewritten(std::vector<AssistantPart>& content, const AssistantPart& part, bool same_source) {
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
      std::string normalized;
      if (!same_source && target_.normalize_tool_call_id) normalized = target_.normalize_tool_call_id(call->id);
      if (same_source || !target_.normalize_tool_call_id || normalized == call->id.view()) {
        pending_.push_back({&std::get<ToolCall>(content.emplace_back(part)), call->id.view()});
        return;
      }
      const auto& renamed = std::get<ToolCall>(content.emplace_back(
          std::in_place_type<ToolCall>, SharedText(normalized), call->name, call->arguments));
      pending_.push_back({&renamed, call->id.view()});
    } else if (std::holds_alternative<ServerBlockPart>(part)) {
      if (same_source) content.push_back(part);
    } else {
      content.push_back(part);  // Text, also when empty
    }
  }

  void add_result(std::size_t position, const ToolResultMessage& result) {
    std::string_view id = result.tool_call_id.view();
    const auto latest = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const PendingCall& call) { return call.original_id == id; });
    // A renaming is a function of the id, so the latest reply's is the first.
    const bool renamed_by_latest = latest != pending_.end() && latest->sent->id != id;
    const SharedText* renamed = renamed_by_latest              ? &latest->sent->id
                                : older_calls_may_be_renamed_ ? older_renamings_.find(id, position)
                                                              : nullptr;
    if (renamed) id = renamed->view();
    // The provider APIs refuse a result whose call is not pending in the
    // latest reply, and one such result would fail every later request.
    // The latest reply's calls are pending under the ids they got; an older
    // renaming may give an id of none of them.
    const auto answers = renamed_by_latest || (latest != pending_.end() && renamed == nullptr)
                             ? latest
                             : std::find_if(pending_.begin(), pending_.end(),
                                            [&](const PendingCall& call) { return call.sent->id == id; });
    if (answers == pending_.end() || contains(answered_, id)) return;
    answered_.push_back(answers->sent->id.view());
    auto& copy = std::get<ToolResultMessage>(output_.emplace_back(position, result).message);
    if (renamed) copy.tool_call_id = *renamed;
    drop_images_if_unsupported(copy.content, target_.supports_images, kToolImageOmittedNote);
    note_images(copy.content);
  }

  // Notes the images of the content of the latest entry.
  void note_images(const std::vector<ContentPart>& content) {
    for (const auto& part : content)
      if (const auto* image = std::get_if<ImagePart>(&part)) images_.push_back({output_.size() - 1, image->data.size()});
  }

  const TransformTarget& target_;
  const Clock& clock_;
  OlderRenamings older_renamings_;
  // Whether a reply so far could have renamed a call.
  bool older_calls_may_be_renamed_ = false;
  std::vector<TransformEntry> output_;
  std::vector<PendingCall> pending_;
  std::vector<std::string_view> answered_;  // the ids of pending calls that have their result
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

std::vector<TransformEntry> transform_messages_with_sources(std::span<const AgentMessage> messages,
                                                            const TransformTarget& target, const Clock& clock) {
  Rewriter rewriter(messages, target, clock);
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
