// WebP through libwebp: a still image directly, an animation's first frame
// through its animation decoder (composed on the canvas); the orientation
// from the EXIF chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "base/src/images/decoders.hpp"

namespace zelto::images {
namespace {

std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "the bitstream is invalid";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "it uses a feature the decoder does not support";
    case VP8_STATUS_SUSPENDED: return "decoding was suspended";
    case VP8_STATUS_USER_ABORT: return "decoding was aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends before the image does";
    default: return "unknown WebP error";
  }
}

// Run by `unique_ptr` on every way out, so the early returns below release the demuxer.
struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct DeleteAnimDecoder {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Metadata problems never fail the decode: an unreadable container, an unset EXIF flag or a
// missing chunk all give the identity orientation.
Orientation webp_orientation(const WebPData& data) {
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  if (!demuxer) return Orientation::identity;
  if ((WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) == 0) return Orientation::identity;
  WebPChunkIterator chunk;
  // Chunk numbers start at 1, so this takes the first EXIF chunk.
  if (!WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) return Orientation::identity;
  const Orientation orientation =
      exif_block_orientation({reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size});
  // The chunk bytes are reached through the iterator, so it is released only after the orientation
  // has been parsed.
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

// Decodes straight into the image's own pixels without an intermediate copy. The dimensions must
// be those libwebp reported for the same data, since it refuses a buffer that is too small.
Result<Image> decode_still(const WebPData& data, bool has_alpha, int width, int height) {
  Image image = Image::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), has_alpha ? 4 : 3);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return unreadable("the WebP decoder could not start");
  config.output.colorspace = has_alpha ? MODE_RGBA : MODE_RGB;
  // Marks the buffer as the caller's: libwebp writes within the given stride and size, and freeing
  // the output below leaves the pixels alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(data.bytes, data.size, &config);
  // Comes before the status test so that failed decodes are cleaned up too.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return unreadable(status_text(status));
  return image;
}

// Always yields RGBA, because a frame may cover only part of the canvas and leave the rest
// transparent.
Result<Image> decode_first_frame(const WebPData& data) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return unreadable("the WebP decoder could not start");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, DeleteAnimDecoder> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return unreadable("the animation is invalid");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return unreadable("the animation is invalid");
  // The image below is sized from the animation decoder's canvas, so that size is checked in its
  // own right.
  ZELTO_TRY_STATUS(check_decoded_size(info.canvas_width, info.canvas_height, 4));
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return unreadable("the first frame is invalid");
  Image image = Image::blank(info.canvas_width, info.canvas_height, 4);
  // The canvas belongs to the decoder and disappears with it on return, hence the copy. It is
  // packed at four bytes per pixel, exactly the image's size.
  std::memcpy(image.pixels.data(), canvas, image.pixels.size());
  return image;
}

}  // namespace

// Reads the header first, so the size is checked before any pixels are allocated. The orientation
// is looked up last, once decoding has succeeded.
Result<DecodedImage> decode_webp(std::string_view bytes) {
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPBitstreamFeatures features;
  if (const VP8StatusCode status = WebPGetFeatures(data.bytes, data.size, &features); status != VP8_STATUS_OK)
    return unreadable(status_text(status));
  // Animations count four bytes per pixel even without alpha, matching what `decode_first_frame`
  // produces.
  ZELTO_TRY_STATUS(check_decoded_size(static_cast<std::uint64_t>(features.width),
                                      static_cast<std::uint64_t>(features.height),
                                      features.has_alpha || features.has_animation ? 4 : 3));
  Result<Image> image = features.has_animation ? decode_first_frame(data)
                                               : decode_still(data, features.has_alpha != 0, features.width,
                                                              features.height);
  if (!image) return std::move(image).error();
  return DecodedImage{std::move(*image), webp_orientation(data)};
}

}  // namespace zelto::images
