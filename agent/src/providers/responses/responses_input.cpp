/*
 * Flattens the conversation into the item list of the Responses protocol. build_responses_input
 * walks the messages in order; an assistant message may become several items, and a tool result
 * becomes one function_call_output. Images of tool results either stay inside that output or
 * collect in a shared `pending` array, which is sent as one user message once the run of results
 * is over.
 */
#include "agent/src/providers/responses/responses_input.hpp"

#include <string>
#include <utility>

#include "base/src/json/write.hpp"
#include "agent/src/providers/data_url.hpp"
#include "agent/src/providers/tool_result_texts.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

json::Value input_text(std::string_view text) {
  json::Object item;
  item.set("text", json::Value(text));
  item.set("type", "input_text");
  return item;
}

json::Value input_image(const ImagePart& image) {
  json::Object item;
  item.set("image_url", image_data_url(image.mime_type, image.data));
  item.set("type", "input_image");
  return item;
}

json::Value message_item(std::string_view role, json::Array content) {
  json::Object item;
  item.set("content", std::move(content));
  item.set("role", json::Value(role));
  item.set("type", "message");
  return item;
}

// The output of a result with images kept inside it: each run of texts as
// one text item (left out when it is only white space), each image as one
// image item.
json::Array output_with_images(const std::vector<ContentPart>& parts) {
  // The texts "a" and "b", an image and a blank text give "a\nb" and the image. Trimming only
  // decides whether a run is kept; a kept run goes out untrimmed.
  json::Array content;
  std::string run;
  bool in_run = false;
  auto end_run = [&] {
    if (in_run && !text::trim_unicode(run).empty()) content.push_back(input_text(run));
    run.clear();
    in_run = false;
  };
  for (const auto& part : parts) {
    if (const auto* image = std::get_if<ImagePart>(&part)) {
      end_run();
      content.push_back(input_image(*image));
      continue;
    }
    // Tests the flag, not whether `run` is empty, so an empty first text still gets its newline.
    if (in_run) run += '\n';
    run += std::get<TextPart>(part).text.view();
    in_run = true;
  }
  end_run();
  return content;
}

// Appends to `pending` only for a result with images when they go in a separate item; the caller
// must then send what was collected.
json::Value function_call_output(const ToolResultMessage& result, bool images_in_separate_item, json::Array& pending) {
  json::Value output;
  if (!has_image(result.content)) {
    output = json::Value(joined_texts(result.content));
  } else if (!images_in_separate_item) {
    output = json::Value(output_with_images(result.content));
  } else {
    // The caption goes before its images, since `pending` may hold those of several results.
    pending.push_back(input_text(tool_images_caption(result.tool_name)));
    for (const auto& part : result.content)
      if (const auto* image = std::get_if<ImagePart>(&part)) pending.push_back(input_image(*image));
    std::string text = joined_texts(result.content);
    // With no text to report, the output points to the images instead of being empty.
    output = text.empty() ? json::Value(kSeeAttachedImage) : json::Value(std::move(text));
  }
  json::Object item;
  item.set("call_id", json::Value(result.tool_call_id.view()));
  item.set("output", std::move(output));
  item.set("type", "function_call_output");
  return item;
}

// Text pieces are joined without a separator into one message placed ahead of the calls, even if
// some text came after a call. Parts of other kinds are skipped, and a message with neither text
// nor calls adds nothing.
void append_assistant(const AssistantMessage& message, json::Array& items) {
  std::string text;
  for (const auto& part : message.content)
    if (const auto* piece = std::get_if<TextPart>(&part)) text += piece->text.view();
  if (!text.empty()) {
    json::Object output_text;
    output_text.set("text", json::Value(std::move(text)));
    output_text.set("type", "output_text");
    json::Array content;
    content.push_back(std::move(output_text));
    items.push_back(message_item("assistant", std::move(content)));
  }
  for (const auto& part : message.content) {
    const auto* call = std::get_if<ToolCall>(&part);
    if (!call) continue;
    json::Object item;
    // The arguments go as a string holding JSON, not as a nested object.
    item.set("arguments", json::write_compact(call->arguments.get()));
    item.set("call_id", json::Value(call->id.view()));
    item.set("name", json::Value(call->name.view()));
    item.set("type", "function_call");
    items.push_back(std::move(item));
  }
}

}  // namespace

// Two results with images followed by a user message give both outputs, then one user message with
// caption and images of each result in turn, then the user's own message.
json::Array build_responses_input(std::span<const AgentMessage> messages, bool images_in_separate_item) {
  json::Array items;
  items.reserve(messages.size());
  json::Array pending;  // images held back until the run of tool results ends
  auto flush = [&items, &pending] {
    if (pending.empty()) return;
    items.push_back(message_item("user", std::move(pending)));
    // A moved-from array has no promised content, so the next run starts from a fresh one.
    pending = json::Array();
  };
  for (const auto& message : messages) {
    if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      items.push_back(function_call_output(*result, images_in_separate_item, pending));
      continue;
    }
    flush();
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      json::Array content;
      content.reserve(user->content.size());
      for (const auto& part : user->content) {
        if (const auto* image = std::get_if<ImagePart>(&part)) {
          content.push_back(input_image(*image));
        } else {
          content.push_back(input_text(std::get<TextPart>(part).text));
        }
      }
      items.push_back(message_item("user", std::move(content)));
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      append_assistant(*assistant, items);
    }
  }
  // A conversation may end in tool results, with no later message to trigger the flush.
  flush();
  return items;
}

}  // namespace zelto::agent
