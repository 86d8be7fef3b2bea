/*
 * Shrinks or enlarges an image in two passes, first along each row and then down the columns. One
 * set of weights per output position is worked out beforehand for each axis, as both depend only
 * on the sizes. Source rows are filtered horizontally when an output row first needs them and kept
 * in a ring, from which the vertical pass sums its window. The ring works because output rows are
 * made top to bottom, so windows never move back up. Colours of images with alpha are
 * premultiplied before the first pass and divided by alpha again after the second.
 */
#include "base/src/images/lanczos_resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zelto::images {
namespace {

constexpr double kRadius = 3.0;

double sinc(double x) {
  // The limit at zero, where the division below would give NaN.
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0; }

// The taps of every output position along one axis: the first source
// index and the normalised weights from there.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `widest` per output position
  std::uint32_t widest = 0;

  const float* of(std::size_t out) const { return weights.data() + out * widest; }
};

// Pixel centres lie at index + 0.5, so output 0 of an 8 to 4 reduction is centred on 1.0 in the
// source. Scale 2 widens the support to 6 and `widest` to 13; the window runs from -5 to 7 and is
// cut to indices 0 to 6, seven taps.
Taps make_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Enlarging keeps the filter at its natural width; only shrinking stretches it.
  const double filter_scale = std::max(scale, 1.0);
  const double support = kRadius * filter_scale;
  Taps taps;
  taps.widest = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * taps.widest, 0.0f);
  std::vector<double> raw(taps.widest);
  for (std::uint32_t out = 0; out < out_size; ++out) {
    const double center = (out + 0.5) * scale;
    const auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto high = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + support + 0.5)), in_size);
    // `high` is exclusive. At least one tap remains, and never more than the `widest` slots
    // reserved in `weights` and `raw`.
    std::uint32_t count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(high - low, 1, taps.widest));
    const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::int64_t>(low, in_size - 1));
    count = std::min(count, in_size - first);
    double total = 0.0;
    for (std::uint32_t k = 0; k < count; ++k) {
      raw[k] = lanczos((first + k - center + 0.5) / filter_scale);
      total += raw[k];
    }
    float* weights = taps.weights.data() + static_cast<std::size_t>(out) * taps.widest;
    // Dividing by the total makes the weights sum to 1, so flat areas keep their value even where
    // the image edge cuts the window.
    for (std::uint32_t k = 0; k < count; ++k) weights[k] = static_cast<float>(total != 0.0 ? raw[k] / total : 0.0);
    if (total == 0.0) weights[0] = 1.0f;
    taps.first[out] = first;
    taps.count[out] = count;
  }
  return taps;
}

// One row through the horizontal taps; the channel count is fixed at
// compile time so the inner loop unrolls.
template <std::size_t Channels>
void convolve_row(const Taps& across, std::uint32_t width, const float* source, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* weights = across.of(x);
    const float* from = source + static_cast<std::size_t>(across.first[x]) * Channels;
    float sums[Channels] = {};
    for (std::uint32_t k = 0; k < across.count[x]; ++k, from += Channels)
      for (std::size_t c = 0; c < Channels; ++c) sums[c] += weights[k] * from[c];
    for (std::size_t c = 0; c < Channels; ++c) out[x * Channels + c] = sums[c];
  }
}

// The filter has negative lobes, so sums can fall below 0 or above 255; clamping comes before the
// cast because converting an out-of-range float is undefined.
std::uint8_t to_byte(float value) {
  const float rounded = std::nearbyint(value);
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

}  // namespace

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  const std::size_t channels = image.channels;
  const bool alpha = image.has_alpha();
  const Taps across = make_taps(image.width, width);
  const Taps down = make_taps(image.height, height);

  // Filtered rows (width × channels floats each), kept in a ring indexed by
  // source row: each output row needs a window of them, and the windows
  // only move down.
  const std::size_t row_floats = static_cast<std::size_t>(width) * channels;
  const std::size_t slots = down.widest;
  std::vector<float> ring(row_floats * slots);
  // -1 matches no row number, so every slot starts out empty.
  std::vector<std::int64_t> held(slots, -1);
  std::vector<float> source(static_cast<std::size_t>(image.width) * channels);

  // Returns row `y` filtered to the output width, computing it only if its slot holds another row.
  // A window has at most `slots` consecutive rows, so no two share a slot and the pointers
  // gathered for one output row stay valid together.
  const auto filter_row = [&](std::uint32_t y) -> const float* {
    float* out = ring.data() + row_floats * (y % slots);
    if (held[y % slots] == y) return out;
    held[y % slots] = y;
    const std::uint8_t* in = image.row(y);
    if (alpha) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const float a = in[4 * x + 3];
        // Colour 200 at alpha 128 becomes about 100.4, so it counts in proportion to its opacity.
        for (int c = 0; c < 3; ++c) source[4 * x + c] = in[4 * x + c] * a * (1.0f / 255.0f);
        source[4 * x + 3] = a;
      }
    } else {
      for (std::size_t i = 0; i < source.size(); ++i) source[i] = in[i];
    }
    if (alpha) {
      convolve_row<4>(across, width, source.data(), out);
    } else {
      convolve_row<3>(across, width, source.data(), out);
    }
    return out;
  };

  Image result = Image::blank(width, height, image.channels);
  std::vector<float> sums(row_floats);
  std::vector<const float*> rows(down.widest);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* weights = down.of(y);
    for (std::uint32_t k = 0; k < down.count[y]; ++k) rows[k] = filter_row(down.first[y] + k);
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float weight = weights[k];
      const float* row = rows[k];
      for (std::size_t i = 0; i < row_floats; ++i) sums[i] += weight * row[i];
    }
    std::uint8_t* out = result.row(y);
    if (!alpha) {
      for (std::size_t i = 0; i < row_floats; ++i) out[i] = to_byte(sums[i]);
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const float a = sums[4 * x + 3];
      const std::uint8_t a8 = to_byte(a);
      out[4 * x + 3] = a8;
      // Uses the unrounded alpha for precision. Negative lobes can push it to zero or below, where
      // dividing would make no sense.
      const float unmultiply = a > 0.0f ? 255.0f / a : 0.0f;
      for (int c = 0; c < 3; ++c) out[4 * x + c] = a8 == 0 ? 0 : to_byte(sums[4 * x + c] * unmultiply);
    }
  }
  return result;
}

}  // namespace zelto::images
