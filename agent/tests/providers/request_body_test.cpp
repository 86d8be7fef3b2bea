/*
 * Feeds values with awkward strings, extreme numbers and empty or nested containers to the request
 * writer. Its output must equal the general compact writer's byte for byte, and the size worked
 * out for a value must not fall short of that text.
 */
#include "agent/src/providers/request_body.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

TEST(RequestBody, TheBoundHoldsAndTheTextIsTheCompactOne) {
  json::Object mixed;
  mixed.set("controls \x01\x1f\n\"\\", json::Value(std::string("\x01\x02\x03\"\\\n\t", 7)));
  // None of these bytes forms valid UTF-8; the last is a lead byte with nothing after it.
  mixed.set("invalid", json::Value(std::string("\xFF\xFE\xC3", 3)));
  mixed.set("wide", json::Value("caf\xC3\xA9 \xE2\x80\x9C"));
  mixed.set("numbers", json::Array{json::Value(std::numeric_limits<std::uint64_t>::max()),
                                   json::Value(std::numeric_limits<std::int64_t>::min()), json::Value(-1.2345678901234567e-300),
                                   json::Value(std::numeric_limits<double>::infinity()), json::Value(nullptr), json::Value(false)});
  mixed.set("empty", json::Array{json::Object{}, json::Array{}, json::Value("")});
  const json::Value cases[] = {json::Value(), json::Value(""), json::Value(std::move(mixed)),
                               *json::parse(R"({"a":[[[{"b":[1,2,{"c":"d"}]}]]],"e":true})")};
  for (const auto& value : cases) {
    const std::string compact = json::write_compact(value);
    SCOPED_TRACE(compact);
    // The bound may be larger than the text, but not smaller.
    EXPECT_GE(compact_size_bound(value), compact.size());
    EXPECT_EQ(write_request_body(value), compact);
  }
}

}  // namespace
}  // namespace zelto::agent
