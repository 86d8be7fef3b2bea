// GIF through giflib: the first frame, composed on a transparent canvas of
// the logical screen's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/src/images/decoders.hpp"

namespace zelto::images {
namespace {

// The read position that read_gif advances for giflib; `at` never passes the end, so the
// subtraction there cannot wrap.
struct GifReader {
  std::string_view bytes;
  std::size_t at = 0;
};

int read_gif(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
  // At the end of the data it returns fewer bytes than asked, which giflib takes as a failed read.
  const std::size_t taken = std::min(wanted, reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, taken);
  reader->at += taken;
  return static_cast<int>(taken);
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, CloseGif>;

Error gif_error(int code) {
  // GifErrorString gives null for a code it does not know.
  const char* text = GifErrorString(code);
  return unreadable(text != nullptr ? text : "unknown GIF error");
}

// The transparent index a graphic control extension sets for the next image.
int read_extension(GifFileType* gif, int transparent, Result<void>& status) {
  int code = 0;
  GifByteType* data = nullptr;
  if (DGifGetExtension(gif, &code, &data) == GIF_ERROR) {
    status = gif_error(gif->Error);
    return transparent;
  }
  // data[0] is the block's length, data[1] its flags and data[4] the index. 04 01 00 00 05 gives
  // 5; with flag bit 0 clear the result is -1, which no pixel index equals.
  if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4)
    transparent = (data[1] & 0x01) != 0 ? data[4] : -1;
  // All remaining sub-blocks have to be read, or the next record would be looked for inside this
  // extension.
  while (data != nullptr) {
    if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) {
      status = gif_error(gif->Error);
      return transparent;
    }
  }
  return transparent;
}

// The rows of an interlaced image arrive in four passes.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
  std::vector<std::uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9.
  static constexpr std::uint32_t kStarts[] = {0, 4, 2, 1}, kSteps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (std::uint32_t y = kStarts[pass]; y < height; y += kSteps[pass]) order.push_back(y);
  return order;
}

// An image whose every pixel is opaque loses its alpha channel.
Image drop_opaque_alpha(Image canvas) {
  const std::size_t count = static_cast<std::size_t>(canvas.width) * canvas.height;
  for (std::size_t i = 0; i < count; ++i)
    if (canvas.pixels[4 * i + 3] != 255) return canvas;
  // Packs in place from the front: pixel i moves from 4i to 3i, so nothing unread is overwritten.
  // Source and target can overlap, as in 4-6 to 3-5, hence memmove.
  for (std::size_t i = 0; i < count; ++i) std::memmove(&canvas.pixels[3 * i], &canvas.pixels[4 * i], 3);
  canvas.pixels.resize(count * 3);
  canvas.channels = 3;
  return canvas;
}

}  // namespace

Result<DecodedImage> decode_gif(std::string_view bytes) {
  // Declared before the handle so that it is destroyed after it; giflib holds a pointer to it.
  GifReader reader{bytes};
  int open_error = 0;
  GifHandle gif(DGifOpen(&reader, read_gif, &open_error));
  if (!gif) return gif_error(open_error);
  ZELTO_TRY_STATUS(check_decoded_size(gif->SWidth, gif->SHeight, 4));
  const auto width = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
  const auto height = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
  // check_decoded_size lets a side of 0 through.
  if (width == 0 || height == 0) return unreadable("the image has no pixels");

  // Carried across records: an extension sets it for the image that follows. -1 means no
  // transparent index.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return unreadable("the file holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      Status status;
      transparent = read_extension(gif.get(), transparent, status);
      if (!status) return std::move(status).error();
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& frame = gif->Image;
    // A frame's own table takes the place of the shared one.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return unreadable("the image has no colour table");
    if (frame.Width <= 0 || frame.Height <= 0) return unreadable("the first frame has no pixels");

    Image canvas = Image::blank(width, height, 4);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (std::uint32_t y : row_order(static_cast<std::uint32_t>(frame.Height), frame.Interlace)) {
      // Rows outside the canvas are decoded too, since giflib hands out rows strictly in stored
      // order.
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
      const long canvas_y = static_cast<long>(frame.Top) + y;
      if (canvas_y < 0 || canvas_y >= static_cast<long>(height)) continue;
      std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(canvas_y));
      for (int x = 0; x < frame.Width; ++x) {
        const long canvas_x = static_cast<long>(frame.Left) + x;
        if (canvas_x < 0 || canvas_x >= static_cast<long>(width)) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // Leaves the canvas pixel at its blank zeros, alpha included.
        if (index == transparent) continue;
        std::uint8_t* pixel = row + 4 * canvas_x;
        // An index past the table gives opaque black.
        if (index < colors->ColorCount) {
          pixel[0] = colors->Colors[index].Red;
          pixel[1] = colors->Colors[index].Green;
          pixel[2] = colors->Colors[index].Blue;
        }
        pixel[3] = 255;
      }
    }
    // Returns with the first frame; later records are not read.
    return DecodedImage{drop_opaque_alpha(std::move(canvas)), Orientation::identity};
  }
}

}  // namespace zelto::images
