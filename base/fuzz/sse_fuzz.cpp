// Fuzz entry point of the server-sent event reader: the stream is pushed in
// two chunks split where its first byte says, as a network read would cut
// it, and every block is parsed on its own as well.
#include <cstdint>
#include <string_view>

#include "base/src/sse/sse_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const auto fields : {zelto::sse::SseFields::data_and_event, zelto::sse::SseFields::all}) {
    zelto::sse::SseReader reader(fields, 4096);
    reader.push(stream.substr(0, cut));
    reader.push(stream.substr(cut));
  }
  (void)zelto::sse::parse_sse_block(stream);
  return 0;
}
