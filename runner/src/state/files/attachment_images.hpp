// An image attachment in the form a model takes, prepared once and kept
// next to the stored file as {id}.inline.json.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/chat/inline_image.hpp"

namespace zelto::files {

// Turns an image file's bytes into the model's image or the reason there is
// none; the production one is the image intake.
using ImagePreparer = std::function<chat::InlineOutcome(std::string_view bytes)>;

// The image intake (re-encoding, scaling down), its reason as the error.
chat::InlineOutcome prepare_image_for_model(std::string_view bytes);

// The kept outcome when there is one, success or reason alike, without
// reading the stored file. Otherwise the stored file is prepared and the
// outcome kept (a cache that cannot be written is logged; the outcome is
// still answered). A stored file that cannot be read gives "it could not be
// read: {error}", which is not kept, so a later turn tries again; an id that
// is no plain file name gives "Invalid attachment id for {name}", and nothing
// is read or written. Blocking work.
chat::InlineOutcome keep_attachment_image(const std::filesystem::path& home, const chat::Attachment& attachment,
                                          const ImagePreparer& prepare = prepare_image_for_model);

// keep_attachment_image for each attachment whose MIME type is "image/…".
void prepare_model_images(const std::filesystem::path& home, std::span<const chat::Attachment> attachments,
                          const ImagePreparer& prepare = prepare_image_for_model);

}  // namespace zelto::files
