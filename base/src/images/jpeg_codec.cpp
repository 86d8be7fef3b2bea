// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so each setjmp
// frame below holds only trivially destructible locals.
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/src/images/decoders.hpp"
#include "base/src/images/image_encode.hpp"

namespace zelto::images {
namespace {

// The manager must stay the first member: libjpeg hands back only a pointer to it, which on_error
// casts to the whole struct.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that this handler never returns. The text is formatted before the jump, while
// info still describes the error, and the jump is valid only while run_decode or run_encode is
// active.
[[noreturn]] void on_error(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  info->err->format_message(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Warnings are ignored, except a file that ends early: libjpeg would fill
// the rest with grey and call it a success.
void on_message(j_common_ptr info, int level) {
  // Level -1 marks a warning; trace messages have levels from 0 up.
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

// jpeg_std_error fills in all handlers, so the two replacements must follow it.
void install_errors(JpegFailure& failure) {
  jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_error;
  failure.manager.emit_message = on_message;
}

// Holds what needs a destructor outside run_decode's frame: a longjmp would skip destructors
// there, while decode_jpeg still cleans these up.
struct JpegDecode {
  JpegFailure failure;
  jpeg_decompress_struct info{};
  Image image;
  std::vector<std::uint8_t> cmyk;
  std::string size_refusal;
};

// Counts 1, 4 and 3 bytes as jpeg_size does for 1, 4 and 3 components, so the check on the head
// and this one agree.
std::uint64_t decoded_pixel_bytes(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return 1;
    case JCS_CMYK:
    case JCS_YCCK: return 4;
    default: return 3;
  }
}

// Both arguments say how much light is left, 255 meaning no ink. Adding 127 rounds the division:
// 255 and 128 give 32767 / 255 = 128.
std::uint8_t cmyk_channel(unsigned ink, unsigned black) { return static_cast<std::uint8_t>((ink * black + 127) / 255); }

bool run_decode(std::string_view bytes, JpegDecode& decode) {
  jpeg_decompress_struct& info = decode.info;
  // Set before the create call, which can already report an error.
  info.err = &decode.failure.manager;
  // Returns 0 at first and 1 when on_error jumps back here, with the message already stored in
  // decode.failure.
  if (setjmp(decode.failure.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Possible only after the create call, which sets up the memory manager.
  info.mem->max_memory_to_use = static_cast<long>(kMaxDecodedBytes);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Sits between reading the header and starting the decompressor, so a refused image gets no
  // pixel buffer.
  if (auto size = check_decoded_size(info.image_width, info.image_height, decoded_pixel_bytes(info.jpeg_color_space));
      !size) {
    // Kept apart from libjpeg's message because it is a complete reason, to which unreadable would
    // add its own opening words.
    decode.size_refusal = size.error().message();
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // Must be chosen before decompression starts. libjpeg turns YCCK into CMYK but not into RGB, so
  // the last step is done by hand below.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const unsigned width = info.output_width, height = info.output_height;
  const unsigned components = static_cast<unsigned>(info.output_components);
  // The row buffers hold exactly 3 or 4 bytes a pixel; any other count would not match them. The
  // macro leaves through on_error.
  if (components != (cmyk ? 4u : 3u)) ERREXIT(&info, JERR_CONVERSION_NOTIMPL);
  decode.image = Image::blank(width, height, 3);
  if (cmyk) decode.cmyk.resize(static_cast<std::size_t>(width) * 4);
  while (info.output_scanline < height) {
    // Read before the scanline call, which advances output_scanline.
    const unsigned y = info.output_scanline;
    JSAMPROW row = cmyk ? decode.cmyk.data() : decode.image.row(y);
    jpeg_read_scanlines(&info, &row, 1);
    if (!cmyk) continue;
    // Adobe's files store the inks inverted.
    const bool inverted = info.saw_Adobe_marker;
    std::uint8_t* to = decode.image.row(y);
    for (unsigned x = 0; x < width; ++x, to += 3) {
      const std::uint8_t* ink = decode.cmyk.data() + 4 * static_cast<std::size_t>(x);
      // Inverted inks already state the light left, as cmyk_channel expects; plain ones are
      // flipped, so no black (0) becomes 255.
      const unsigned k = inverted ? ink[3] : 255u - ink[3];
      for (int c = 0; c < 3; ++c) to[c] = cmyk_channel(inverted ? ink[c] : 255u - ink[c], k);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct JpegEncode {
  JpegFailure failure;
  jpeg_compress_struct info{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// Follows the same error pattern as run_decode. The image must be RGB with sides above 0, which
// encode_jpeg checks first.
bool run_encode(const Image& image, int quality, JpegEncode& encode) {
  jpeg_compress_struct& info = encode.info;
  info.err = &encode.failure.manager;
  if (setjmp(encode.failure.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &encode.buffer, &encode.size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets the settings below, so quality and coding
  // must come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Computes Huffman tables for this image, which costs another pass but gives a smaller file.
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.row(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out what is pending and sets the final buffer and size, so encode_jpeg reads them only
  // after success.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

Result<DecodedImage> decode_jpeg(std::string_view bytes) {
  JpegDecode decode;
  install_errors(decode.failure);
  if (!run_decode(bytes, decode)) {
    if (!decode.size_refusal.empty()) return fail(std::move(decode.size_refusal));
    return unreadable(decode.failure.message);
  }
  // The orientation is read from the file's bytes and handed on; the pixels stay as stored.
  return DecodedImage{std::move(decode.image), jpeg_exif_orientation(bytes)};
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
  // Rows with alpha have four bytes a pixel, while run_encode tells libjpeg to expect three.
  if (image.has_alpha()) return fail("it could not be written as a JPEG: the image has an alpha channel");
  if (image.width == 0 || image.height == 0) return fail("it could not be written as a JPEG: the image is empty");
  JpegEncode encode;
  install_errors(encode.failure);
  const bool written = run_encode(image, std::clamp(quality, 1, 100), encode);
  std::string out;
  if (written) out.assign(reinterpret_cast<const char*>(encode.buffer), encode.size);
  std::free(encode.buffer);
  if (!written) return fail(std::string("it could not be written as a JPEG: ") + encode.failure.message);
  return out;
}

}  // namespace zelto::images
