/*
 * Turns a script's output items into content parts in their order, passing images through base64
 * decoding and the image intake. output_parts() drives the work: it calls decode_image_base64()
 * for an image and image_content_parts() for its result. A bad image becomes a line of text, so it
 * doesn't cost the script its other output.
 */
#include "agent/src/codemode/script_images.hpp"

#include <fmt/format.h>

#include "base/src/base/base64.hpp"
#include "base/src/images/image_intake.hpp"

namespace zelto::codemode {

Result<ImageData> decode_image_base64(std::string_view base64) {
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64(base64, Base64::standard);
  if (!bytes) return fail("its data is not base64");
  auto intake = images::prepare_image(std::span<const std::uint8_t>(*bytes));
  if (!intake.ok()) return fail(intake.error().full_text());
  // An image that passed through needs no second encoding, so the caller's text is reused.
  // Otherwise the data must come from the intake's bytes, as the MIME type and note describe those
  // and not the input.
  if (intake->passed_through) return ImageData{std::string(base64), std::move(intake->mime), std::nullopt};
  return ImageData{encode_base64(intake->bytes), std::move(intake->mime), std::move(intake->note)};
}

std::vector<agent::ContentPart> image_content_parts(const ImageData& image) {
  std::vector<agent::ContentPart> parts;
  if (image.note) parts.emplace_back(agent::TextPart{*image.note});
  parts.emplace_back(agent::ImagePart{image.data, image.mime_type});
  return parts;
}

std::vector<agent::ContentPart> output_parts(const std::vector<OutputItem>& items) {
  std::vector<agent::ContentPart> parts;
  for (const OutputItem& item : items) {
    if (const auto* text = std::get_if<OutputText>(&item)) {
      parts.emplace_back(agent::TextPart{text->text});
      continue;
    }
    auto image = decode_image_base64(std::get<OutputImage>(item).data);
    if (!image.ok()) {
      parts.emplace_back(agent::TextPart{fmt::format("[An image was left out: {}]", image.error().full_text())});
      continue;
    }
    // One image may give two parts, the note first, so the result can be longer than the item
    // list.
    for (agent::ContentPart& part : image_content_parts(*image)) parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace zelto::codemode
