/*
 * Feeds raw text frames to parse_sync_notice and checks that only a complete JSON object whose
 * type is exactly "blobs" or "machines" yields a notice, all else nullopt.
 */
#include "runner/src/devices/sync/sync_notice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::sync {
namespace {

TEST(SyncNotice, OnlyTheTwoKnownTypesOfAnObjectCount) {
  struct Case {
    std::string frame;
    std::optional<SyncNotice> expected;
  };
  // Outer spaces, key order and extra keys do no harm, but case counts, and an object missing its
  // closing brace is refused.
  const Case cases[] = {
      {R"({"type":"blobs"})", SyncNotice::blobs},
      {R"({"type":"machines"})", SyncNotice::machines},
      {R"( {"seq":4,"type":"blobs","extra":{"a":[1]}} )", SyncNotice::blobs},
      {R"({"type":"Blobs"})", std::nullopt},
      {R"({"type":"other"})", std::nullopt},
      {R"({"type":7})", std::nullopt},
      {R"({"type":null})", std::nullopt},
      {R"({"kind":"blobs"})", std::nullopt},
      {R"(["blobs"])", std::nullopt},
      {R"("blobs")", std::nullopt},
      {"blobs", std::nullopt},
      {R"({"type":"blobs")", std::nullopt},
      {"", std::nullopt},
      // Past the bound the frame is not even parsed.
      {R"({"type":"blobs","pad":")" + std::string(max_sync_notice_bytes, 'x') + R"("})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because the last frame is longer than max_sync_notice_bytes.
    SCOPED_TRACE(c.frame.substr(0, 60));
    EXPECT_EQ(parse_sync_notice(c.frame), c.expected);
  }
}

}  // namespace
}  // namespace zelto::sync
