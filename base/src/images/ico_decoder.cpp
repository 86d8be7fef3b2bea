// ICO, ours: the largest entry (by width × height, then bit depth, then the
// first), which holds either a PNG or a bitmap with its AND mask.
#include "base/src/images/decoders.hpp"
#include "base/src/images/little_endian.hpp"

namespace zelto::images {
namespace {

struct Entry {
  std::uint32_t area = 0;
  std::uint32_t bits = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// A side of 0 in the directory stands for 256.
std::uint32_t side(unsigned char stored) { return stored == 0 ? 256 : stored; }

}  // namespace

Result<DecodedImage> decode_ico(std::string_view bytes) {
  if (bytes.size() < 6) return unreadable("the icon directory is missing");
  const std::uint32_t count = u16_at(bytes, 4);
  if (count == 0) return unreadable("the icon holds no image");
  if ((bytes.size() - 6) / 16 < count) return unreadable("the file ends inside the icon directory");
  Entry best;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
    const Entry entry{side(static_cast<unsigned char>(bytes[at])) * side(static_cast<unsigned char>(bytes[at + 1])),
                      u16_at(bytes, at + 6), u32_at(bytes, at + 8), u32_at(bytes, at + 12)};
    if (i == 0 || entry.area > best.area || (entry.area == best.area && entry.bits > best.bits)) best = entry;
  }
  if (best.offset > bytes.size() || bytes.size() - best.offset < best.size)
    return unreadable("the file ends inside an icon image");
  const std::string_view data = bytes.substr(best.offset, best.size);
  if (recognise_image_format(data) == ImageFormat::png) {
    auto png = decode_png(data);
    if (!png) return std::move(png).error();
    return DecodedImage{std::move(png->image), Orientation::identity};
  }
  auto image = decode_icon_dib(data);
  if (!image) return std::move(image).error();
  return DecodedImage{std::move(*image), Orientation::identity};
}

}  // namespace zelto::images
