/*
 * Turns image bytes into something the providers accept, or into an error with the reason.
 * run_intake decodes every input first, even one it then hands back unchanged, so a damaged file
 * is refused and not passed on. What cannot pass goes to convert, which turns the image upright
 * and calls encode_within_budget at ever smaller sizes until a result fits or the image is down to
 * one pixel. The Base64 variant wraps the same path.
 */
#include "base/src/images/image_intake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/src/base/base64.hpp"
#include "base/src/images/image_decode.hpp"
#include "base/src/images/image_encode.hpp"
#include "base/src/images/lanczos_resize.hpp"

namespace zelto::images {
namespace {

constexpr std::string_view kNotAnImage = "it is not an image Zelto can read";
constexpr std::string_view kNotSmallEnough = "it could not be made small enough";
constexpr std::array<int, 3> kFallbackQualities = {70, 55, 40};
constexpr int kFirstQuality = 80;

// Base64 writes four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 × 4 = 8. At
// the default limit of 4718592 characters, 3538944 bytes still fit and one more does not.
bool fits(std::size_t byte_count, const IntakeSettings& settings) {
  const std::uint64_t base64_chars = (static_cast<std::uint64_t>(byte_count) + 2) / 3 * 4;
  return base64_chars <= settings.max_base64_chars;
}

bool passes_as_is(ImageFormat format) {
  return format == ImageFormat::png || format == ImageFormat::jpeg || format == ImageFormat::webp;
}

// The format travels with the pixels because convert needs it to decide on PNG and to word the
// note.
struct Recognised {
  ImageFormat format;
  DecodedImage decoded;
};

Result<Recognised> recognise_and_decode(std::string_view bytes) {
  const auto format = recognise_image_format(bytes);
  if (!format) return fail(std::string(kNotAnImage));
  if (!is_decodable(*format)) return fail(fmt::format("Zelto cannot read {} images", format_mime(*format)));
  auto decoded = decode_image(bytes, *format);
  if (!decoded) return std::move(decoded).error();
  return Recognised{*format, std::move(*decoded)};
}

// The target size: the longer side brought to kMaxImageSide, halves
// rounded up, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t longer = std::max(width, height);
  // Smaller images keep their size; nothing is scaled up.
  if (longer <= kMaxImageSide) return {width, height};
  const auto scale = [&](std::uint64_t side) {
    // Adding half the divisor rounds to the nearest: 4000×3 gives (3 × 2000 + 2000) / 4000 = 2 for
    // the short side. The product is computed in 64 bits.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (side * kMaxImageSide + longer / 2) / longer));
  };
  return {scale(width), scale(height)};
}

struct Encoded {
  std::string bytes;
  std::string_view mime;
};

// Runs before the budget test, so encodings that turn out too large are reported too. The size is
// in raw bytes, not Base64 characters.
void report(const IntakeSettings& settings, const Image& image, std::string_view mime, int quality, std::size_t size) {
  if (settings.on_attempt) settings.on_attempt(EncodeAttempt{image.width, image.height, mime, quality, size});
}

// One pass of the shrinking loop at the image's size: JPEG at 80 (and PNG
// when allowed, if not larger), then lower JPEG qualities while over the
// budget. None when nothing fits.
Result<std::optional<Encoded>> encode_within_budget(const Image& image, bool try_png, const IntakeSettings& settings) {
  // Declared outside the branch because rgb may point to it until the last JPEG is made. The PNG
  // is made from the original image and keeps its transparency.
  Image composed;
  const Image* rgb = &image;
  if (image.has_alpha()) {
    composed = over_white(image);
    rgb = &composed;
  }
  auto jpeg = encode_jpeg(*rgb, kFirstQuality);
  if (!jpeg) return std::move(jpeg).error();
  report(settings, image, "image/jpeg", kFirstQuality, jpeg->size());
  Encoded chosen{std::move(*jpeg), "image/jpeg"};
  if (try_png) {
    auto png = encode_png(image);
    if (!png) return std::move(png).error();
    report(settings, image, "image/png", 0, png->size());
    // On equal sizes the PNG wins, since it loses no detail.
    if (png->size() <= chosen.bytes.size()) chosen = Encoded{std::move(*png), "image/png"};
  }
  // Testing the smaller of the two is enough: if it is over the budget, so is the other.
  if (fits(chosen.bytes.size(), settings)) return std::optional<Encoded>(std::move(chosen));
  // Each quality starts again from the pixels, so losses do not add up from one JPEG to the next.
  for (int quality : kFallbackQualities) {
    auto lower = encode_jpeg(*rgb, quality);
    if (!lower) return std::move(lower).error();
    report(settings, image, "image/jpeg", quality, lower->size());
    if (fits(lower->size(), settings)) return std::optional<Encoded>(Encoded{std::move(*lower), "image/jpeg"});
  }
  // An empty optional tells convert to try a smaller size, whereas an error ends the intake.
  return std::optional<Encoded>();
}

Result<ImageIntake> convert(std::string_view bytes, Recognised recognised, const IntakeSettings& settings) {
  // Comes before the sizes are taken, because a quarter turn swaps width and height and the note
  // speaks of the upright image.
  const Image oriented = apply_orientation(std::move(recognised.decoded.image), recognised.decoded.orientation);
  const std::uint32_t full_width = oriented.width, full_height = oriented.height;
  auto [width, height] = fitted_size(full_width, full_height);
  // A JPEG stays a JPEG: PNG would only be larger for a photo.
  const bool try_png = recognised.format != ImageFormat::jpeg && !detect_heic_avif(bytes);
  for (;;) {
    std::optional<Image> resized;
    // Each pass scales from the full-size image, not from the previous pass, which would blur it
    // further.
    if (width != full_width || height != full_height) resized = resize_lanczos3(oriented, width, height);
    auto encoded = encode_within_budget(resized ? *resized : oriented, try_png, settings);
    if (!encoded) return std::move(encoded).error();
    if (*encoded) {
      ImageIntake intake;
      intake.bytes = std::move((*encoded)->bytes);
      intake.mime = std::string((*encoded)->mime);
      std::string notes;
      // Only formats that can never pass unchanged get this line; a PNG that became a JPEG does
      // not.
      if (!passes_as_is(recognised.format))
        notes = fmt::format("[Image converted from {} to {}.]", format_mime(recognised.format), intake.mime);
      if (width != full_width || height != full_height) {
        if (!notes.empty()) notes += '\n';
        notes += fmt::format(
            "[Image: original {}x{}, displayed at {}x{}. Multiply coordinates by {:.2f} to map to original image.]",
            full_width, full_height, width, height, static_cast<double>(full_width) / width);
      }
      if (!notes.empty()) intake.note = std::move(notes);
      return intake;
    }
    // Checked after the attempt, so a single pixel is still tried before giving up.
    if (width == 1 && height == 1) return fail(std::string(kNotSmallEnough));
    // Rounds down: 2000, 1500, 1125, 843. A side of 1 would become 0 without the lower bound. As
    // each longer side above 1 shrinks, the loop ends.
    width = std::max<std::uint32_t>(1, 3 * width / 4);
    height = std::max<std::uint32_t>(1, 3 * height / 4);
  }
}

Result<ImageIntake> run_intake(std::string_view bytes, const IntakeSettings& settings) {
  auto recognised = recognise_and_decode(bytes);
  if (!recognised) {
    // HEIC and AVIF files are recognised but never decoded here; say why.
    if (auto mime = detect_heic_avif(bytes))
      return fail(fmt::format("it is an {} image, which Zelto converts only on a Mac", *mime));
    return std::move(recognised).error();
  }
  const Image& image = recognised->decoded.image;
  // The orientation must be identity because these bytes go out with their orientation tag still
  // inside and nothing turned.
  if (passes_as_is(recognised->format) && recognised->decoded.orientation == Orientation::identity &&
      std::max(image.width, image.height) <= kMaxImageSide && fits(bytes.size(), settings)) {
    return ImageIntake{std::string(bytes), std::string(format_mime(recognised->format)), std::nullopt, true};
  }
  // The reference image points into recognised and must not be used after this move.
  return convert(bytes, std::move(*recognised), settings);
}

}  // namespace

Result<ImageIntake> prepare_image(std::string_view bytes, const IntakeSettings& settings) {
  return run_intake(bytes, settings);
}

Result<Base64Image> prepare_image_base64(std::string_view bytes, const IntakeSettings& settings) {
  auto intake = prepare_image(bytes, settings);
  if (!intake) return std::move(intake).error();
  return Base64Image{encode_base64(intake->bytes), std::move(intake->mime), std::move(intake->note)};
}

}  // namespace zelto::images
