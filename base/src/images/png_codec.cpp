// PNG through libpng. libpng reports errors by longjmp, so each setjmp frame
// below holds only trivially destructible locals; everything with a
// destructor lives in the caller's frame.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>

#include "base/src/images/decoders.hpp"
#include "base/src/images/image_encode.hpp"

namespace zelto::images {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

constexpr const char* kEndsEarly = "the file ends before the image does";

// What the chunks say before libpng reads them.
struct PngLayout {
  std::optional<std::uint32_t> width, height;
  int bit_depth = 0;
  int color_type = 0;
  bool has_trns = false;
  Orientation orientation = Orientation::identity;
  // A chunk before IEND declares more bytes than the file holds. libpng
  // allocates (and clears) a chunk's declared length before it reads it,
  // so such a file never reaches libpng: a few bytes could make it take
  // gigabytes.
  bool chunk_past_end = false;
};

// Walks the chunk list up to IEND, reading IHDR, noting tRNS and the
// orientation of an eXIf chunk, and whether a chunk runs past the end of
// the bytes; libpng judges everything else.
PngLayout read_layout(std::string_view bytes) {
  PngLayout layout;
  if (bytes.size() < kSignature.size()) return layout;
  std::size_t at = kSignature.size();
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) {
      layout.chunk_past_end = true;
      break;
    }
    const std::uint64_t length = big_endian_u32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    const bool whole = bytes.size() - data >= length + 4;  // data and CRC
    if (type == "IHDR" && bytes.size() - data >= 13 && length >= 13) {
      layout.width = big_endian_u32(bytes, data);
      layout.height = big_endian_u32(bytes, data + 4);
      layout.bit_depth = static_cast<unsigned char>(bytes[data + 8]);
      layout.color_type = static_cast<unsigned char>(bytes[data + 9]);
    }
    if (!whole) {
      layout.chunk_past_end = true;
      break;
    }
    if (type == "tRNS") {
      layout.has_trns = true;
    } else if (type == "eXIf") {
      layout.orientation = exif_block_orientation(bytes.substr(data, length));
    } else if (type == "IEND") {
      break;
    }
    at = data + length + 4;  // past the CRC
  }
  return layout;
}

// Bytes per pixel of the decoded image at its own bit depth.
std::uint64_t decoded_pixel_bytes(const PngLayout& layout) {
  std::uint64_t channels = 0;
  switch (layout.color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = layout.has_trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_RGB: channels = layout.has_trns ? 4 : 3; break;
    case PNG_COLOR_TYPE_PALETTE: channels = layout.has_trns ? 4 : 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    default: channels = 4; break;
  }
  return channels * (layout.bit_depth == 16 ? 2 : 1);
}

struct PngFailure {
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::strncpy(failure->message, message != nullptr ? message : "unknown error", sizeof failure->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct MemoryReader {
  std::string_view bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < count) png_error(png, kEndsEarly);
  std::memcpy(out, reader->bytes.data() + reader->at, count);
  reader->at += count;
}

// The state a decode keeps outside its setjmp frame.
struct PngDecode {
  MemoryReader reader;
  PngFailure failure;
  Image image;
  std::vector<png_bytep> rows;
  std::string size_refusal;
};

// True on success; on failure `failure` or `size_refusal` says why.
bool run_decode(PngDecode& decode) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode.failure, on_error, on_warning);
  if (png == nullptr) {
    std::strcpy(decode.failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::strcpy(decode.failure.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &decode.reader, read_bytes);
  png_set_user_limits(png, 1000000, 1000000);
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (bit_depth == 16) png_set_strip_16(png);  // keeps the high byte
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * channels)
    png_error(png, "unexpected pixel layout");
  decode.image = Image::blank(width, height, static_cast<std::uint8_t>(channels));
  decode.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) decode.rows[y] = decode.image.row(y);
  png_read_image(png, decode.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct MemoryWriter {
  std::string out;
};

void write_bytes(png_structp png, png_bytep data, std::size_t count) {
  static_cast<MemoryWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), count);
}

void flush_nothing(png_structp) {}

struct PngEncode {
  MemoryWriter writer;
  PngFailure failure;
  std::vector<png_bytep> rows;
};

bool run_encode(const Image& image, PngEncode& encode) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encode.failure, on_error, on_warning);
  if (png == nullptr) {
    std::strcpy(encode.failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::strcpy(encode.failure.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &encode.writer, write_bytes, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, image.has_alpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, encode.rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<DecodedImage> decode_png(std::string_view bytes) {
  const PngLayout layout = read_layout(bytes);
  if (layout.width && layout.height)
    ZELTO_TRY_STATUS(check_decoded_size(*layout.width, *layout.height, decoded_pixel_bytes(layout)));
  if (layout.chunk_past_end) return unreadable(kEndsEarly);
  PngDecode decode;
  decode.reader.bytes = bytes;
  if (!run_decode(decode)) return unreadable(decode.failure.message);
  return DecodedImage{std::move(decode.image), layout.orientation};
}

Result<std::string> encode_png(const Image& image) {
  PngEncode encode;
  encode.rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) encode.rows[y] = const_cast<png_bytep>(image.row(y));
  if (!run_encode(image, encode)) return fail(std::string("it could not be written as a PNG: ") + encode.failure.message);
  return std::move(encode.writer.out);
}

}  // namespace zelto::images
