/*
 * Builds the JSON body of a chat-completions request. The conversation is first adapted to this
 * provider and model by the shared transform, then turned into chat messages behind an optional
 * system message, and finally joined by the stream options, limits, thinking and tools. Tool
 * results need the most care: their images cannot stay in the tool message, so they are gathered
 * in a pending array and sent in a user message once the run of results ends. Optional members are
 * left out rather than sent empty.
 */
#include "agent/src/providers/openai/chat_body.hpp"

#include <iterator>
#include <utility>

#include "base/src/json/write.hpp"
#include "agent/src/providers/message_transform.hpp"
#include "agent/src/providers/data_url.hpp"
#include "agent/src/providers/requested_thinking.hpp"
#include "agent/src/providers/tool_result_texts.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

json::Value text_part(std::string_view text) {
  json::Object part;
  part.set("text", json::Value(text));
  part.set("type", "text");
  return part;
}

json::Value image_part(const ImagePart& image) {
  json::Object url;
  url.set("url", image_data_url(image.mime_type, image.data));
  json::Object part;
  part.set("image_url", std::move(url));
  part.set("type", "image_url");
  return part;
}

json::Value chat_message(std::string_view role, json::Value content) {
  json::Object message;
  message.set("content", std::move(content));
  message.set("role", json::Value(role));
  return message;
}

// Without images the content is one plain string; with at least one it is an array that keeps
// texts and images in their original order. The std::get relies on user content holding nothing
// but these two kinds and would throw on a third.
json::Value user_message(const UserMessage& message) {
  if (!has_image(message.content))
    return chat_message("user", json::Value(joined_texts(message.content)));
  json::Array parts;
  parts.reserve(message.content.size());
  for (const auto& part : message.content) {
    if (const auto* image = std::get_if<ImagePart>(&part)) {
      parts.push_back(image_part(*image));
    } else {
      parts.push_back(text_part(std::get<TextPart>(part).text));
    }
  }
  return chat_message("user", std::move(parts));
}

// Texts are joined with no separator, and tool calls are collected apart from them, so the order
// between text and calls is not kept. Parts of other kinds are left out of the message.
json::Value assistant_message(const AssistantMessage& message) {
  std::string text;
  json::Array calls;
  for (const auto& part : message.content) {
    if (const auto* piece = std::get_if<TextPart>(&part)) {
      text += piece->text.view();
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      json::Object function;
      // The API takes the arguments as a string that holds JSON, not as a nested object, hence the
      // serialising here.
      function.set("arguments", json::write_compact(call->arguments.get()));
      function.set("name", json::Value(call->name.view()));
      json::Object object;
      object.set("function", std::move(function));
      object.set("id", json::Value(call->id.view()));
      object.set("type", "function");
      calls.push_back(std::move(object));
    }
  }
  // A reply made only of tool calls gets a null content, not an empty string. The calls member is
  // added just when there are calls.
  json::Value out = chat_message("assistant", text.empty() ? json::Value(nullptr) : json::Value(std::move(text)));
  if (!calls.empty()) out.as_object().set("tool_calls", std::move(calls));
  return out;
}

// The tool message; the result's images, under their caption, join `pending`.
json::Value tool_message(const ToolResultMessage& message, json::Array& pending) {
  std::string text = joined_texts(message.content);
  const bool has_images = has_image(message.content);
  if (has_images) {
    pending.push_back(text_part(tool_images_caption(message.tool_name)));
    for (const auto& part : message.content)
      if (const auto* image = std::get_if<ImagePart>(&part)) pending.push_back(image_part(*image));
  }
  // The content is never left empty: a result with images but no text points to the images that
  // follow, and one with neither says that there was no output.
  if (text.empty()) text = has_images ? kSeeAttachedImage : kNoToolOutput;
  json::Object out;
  out.set("content", json::Value(std::move(text)));
  out.set("role", "tool");
  out.set("tool_call_id", json::Value(message.tool_call_id.view()));
  return out;
}

}  // namespace

// For tool results A (with an image) and B followed by a user message U, the output is tool A,
// tool B, a user message with A's caption and image, then U. Holding the image back keeps the tool
// messages directly behind the assistant message whose calls they answer, as the API demands.
json::Array convert_chat_messages(std::span<const AgentMessage> messages) {
  json::Array out;
  out.reserve(messages.size());
  json::Array pending;  // the images of the current run of tool results
  auto flush = [&out, &pending] {
    if (pending.empty()) return;
    out.push_back(chat_message("user", std::move(pending)));
    // A moved-from array has no promised content, so a fresh one is assigned; the next run must
    // start with no images of this one.
    pending = json::Array();
  };
  for (const auto& message : messages) {
    if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      out.push_back(tool_message(*result, pending));
      continue;
    }
    // Any message that is not a tool result ends the run, so the held images must go out before it
    // is converted.
    flush();
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      out.push_back(user_message(*user));
    } else if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
      out.push_back(assistant_message(*assistant));
    }
  }
  // A conversation often ends with tool results, and no later message would then release their
  // images.
  flush();
  return out;
}

// Sets at most one of the two outcomes. For example, xhigh without a catalog model becomes "high",
// while a level already fitted to a known model goes out under its own name.
ChatThinking chat_thinking(std::optional<models::ThinkingLevel> level, const models::RawModel* model) {
  using models::ThinkingLevel;
  const auto requested = requested_thinking(level, model);
  if (!requested) return {};
  if (*requested == ThinkingLevel::off) return {std::nullopt, true};
  if (!model && (*requested == ThinkingLevel::xhigh || *requested == ThinkingLevel::max)) return {"high", false};
  return {models::thinking_level_name(*requested), false};
}

json::Value build_chat_completions_body(const OpenAiCompatProvider& provider, const StreamRequest& request) {
  // Naming the receiver lets the transform tell this model's own replies from foreign ones, which
  // it rewrites before the conversion below sees them.
  const TransformTarget target{std::string(provider.provider_id()), std::string(provider.model_id()), {},
                               provider.supports_images()};
  const auto transformed = transform_messages_for_request(request.messages, target);

  json::Array messages;
  // Only the test is trimmed: a prompt of pure white space is dropped, any other is sent with its
  // white space intact.
  if (!text::trim_unicode(request.system_prompt).empty())
    messages.push_back(chat_message("system", json::Value(request.system_prompt.view())));
  json::Array converted = convert_chat_messages(transformed);
  messages.reserve(messages.size() + converted.size());
  std::move(converted.begin(), converted.end(), std::back_inserter(messages));

  json::Object body;
  body.set("messages", std::move(messages));
  body.set("model", json::Value(provider.model_id()));
  body.set("stream", true);
  json::Object stream_options;
  stream_options.set("include_usage", true);
  body.set("stream_options", std::move(stream_options));
  if (request.max_tokens) body.set("max_tokens", *request.max_tokens);
  // The key is sent only when the caller gave a session id and the provider has its prompt cache
  // switched on.
  if (request.options.session_id && provider.prompt_cache())
    body.set("prompt_cache_key", json::Value(*request.options.session_id));
  const ChatThinking thinking = chat_thinking(provider.thinking_level(), provider.model_info().get());
  if (thinking.effort) body.set("reasoning_effort", json::Value(*thinking.effort));
  if (thinking.disabled) {
    json::Object disabled;
    disabled.set("type", "disabled");
    body.set("thinking", std::move(disabled));
  }
  if (!request.tools.empty()) {
    json::Array tools;
    tools.reserve(request.tools.size());
    for (const auto& spec : request.tools) {
      json::Object function;
      function.set("description", json::Value(spec.description.view()));
      function.set("name", json::Value(spec.name.view()));
      function.set("parameters", spec.parameters.get());
      json::Object tool;
      tool.set("function", std::move(function));
      tool.set("type", "function");
      tools.push_back(std::move(tool));
    }
    body.set("tools", std::move(tools));
  }
  return body;
}

}  // namespace zelto::agent
