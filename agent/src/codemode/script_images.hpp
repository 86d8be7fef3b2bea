// A script's base64 images as content parts, through the image intake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/codemode/host_loop.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::codemode {

struct ImageData {
  std::string data;  // standard padded Base64
  std::string mime_type;
  std::optional<std::string> note;
  friend bool operator==(const ImageData&, const ImageData&) = default;
};

// Strict RFC 4648 Base64 with padding, then the image intake; an image
// usable unchanged keeps the given text as its data.
Result<ImageData> decode_image_base64(std::string_view base64);

// The note as text when there is one, then the image.
std::vector<agent::ContentPart> image_content_parts(const ImageData& image);

// Text items as text parts; images through the intake, or "[An image was
// left out: {}]". Blocking work: run it on the blocking pool.
std::vector<agent::ContentPart> output_parts(const std::vector<OutputItem>& items);

// What the image worker runs to turn a script's output into content parts:
// `output_parts`, unless a test puts a failing one in its place.
using OutputPartsMaker = std::function<std::vector<agent::ContentPart>(const std::vector<OutputItem>&)>;

}  // namespace zelto::codemode
