// What the first bytes of an image file tell the intake before the rest is
// read: a caller that reads files (the read tool) checks these first, so a
// file the intake would refuse for its size costs no memory to refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::images {

// The intake holds the bytes of an image within its decoder's allocation
// limit: a file larger than that is refused unread.
inline constexpr std::uint64_t kMaxImageFileBytes = 536870912;  // 512 MiB

// Enough leading bytes for every size the header check reads.
inline constexpr std::size_t kImageHeaderBytes = 65536;

// Refuses, with the intake's reason, an image whose file size or declared
// dimensions the intake would refuse: "it is {n} bytes, too large to read"
// above kMaxImageFileBytes, "it is {w}×{h} pixels, too large to read" for
// dimensions past the decoding limit (at the fewest bytes per pixel the
// header allows), the HEIC/AVIF and unsupported-format reasons. `head` is
// the start of the file (kImageHeaderBytes or all of it); a size the head
// does not reach is left to the decoder.
Status check_image_header(std::string_view head, std::uint64_t file_size);

}  // namespace zelto::images
