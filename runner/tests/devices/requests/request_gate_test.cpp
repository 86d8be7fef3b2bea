/*
 * Checks the gate that bounds how many requests, and how many bytes of them, are handled at once,
 * and the weight a request is counted with. Entering yields a pass that holds a share of both
 * bounds until it is destroyed, so the tests steer the gate by the lifetime of the passes. The
 * gate also counts what went through and gives memory back when it empties after enough.
 */
#include "runner/src/devices/requests/request_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelto::requests {
namespace {

// By default the give-back mark is SIZE_MAX, out of reach for tests that are not about it.
RequestLimits limits(std::size_t requests, std::size_t bytes, std::size_t give_back_after = SIZE_MAX) {
  RequestLimits made;
  made.requests = requests;
  made.bytes = bytes;
  made.give_back_after = give_back_after;
  return made;
}

TEST(RequestGate, TheCountAndTheBytesBoundWhatIsLetInAndAPassGivesItsShareBack) {
  const RequestGate gate(limits(3, 1000));
  std::vector<RequestPass> held;
  for (int i = 0; i < 3; ++i) {
    std::optional<RequestPass> pass = gate.try_enter(100);
    ASSERT_TRUE(pass.has_value());
    held.push_back(std::move(*pass));
  }
  EXPECT_FALSE(gate.try_enter(1).has_value()) << "a fourth request at once";
  EXPECT_EQ(gate.requests_in_flight(), 3u);
  EXPECT_EQ(gate.bytes_in_flight(), 300u);

  held.pop_back();
  EXPECT_FALSE(gate.try_enter(801).has_value()) << "over the bytes";
  EXPECT_EQ(gate.requests_in_flight(), 2u) << "a refusal counts nothing";
  // 200 bytes are held, so 800 more make exactly 1000, which is allowed; the 801 refused above
  // would have made 1001.
  std::optional<RequestPass> fits = gate.try_enter(800);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(gate.bytes_in_flight(), 1000u);

  // A moved pass is given back once, by its last holder.
  RequestPass moved = std::move(*fits);
  fits.reset();
  EXPECT_EQ(gate.bytes_in_flight(), 1000u);
  { const RequestPass gone = std::move(moved); }
  EXPECT_EQ(gate.bytes_in_flight(), 200u);
  held.clear();
  EXPECT_EQ(gate.requests_in_flight(), 0u);
  EXPECT_EQ(gate.bytes_in_flight(), 0u);
}

// A request of 5000 could never fit a bound of 1000, so it is let in when the gate is empty. While
// it is inside, not even one byte more gets in.
TEST(RequestGate, ARequestLargerThanTheBoundIsLetInAlone) {
  const RequestGate gate(limits(8, 1000));
  std::optional<RequestPass> large = gate.try_enter(5000);
  ASSERT_TRUE(large.has_value());
  EXPECT_FALSE(gate.try_enter(1).has_value());
  large.reset();
  EXPECT_TRUE(gate.try_enter(5000).has_value());
}

TEST(RequestGate, MemoryIsGivenBackWhenTheGateEmptiesAfterEnoughWentThrough) {
  const RequestGate gate(limits(8, 10'000, 2000));
  {
    std::optional<RequestPass> small = gate.try_enter(799);
  }
  EXPECT_EQ(gate.memory_given_back(), 0u) << "under the mark";
  std::optional<RequestPass> first = gate.try_enter(600);
  std::optional<RequestPass> second = gate.try_enter(600);
  first.reset();
  EXPECT_EQ(gate.memory_given_back(), 0u) << "the burst goes on";
  // The sizes so far are 799 + 600 + 600 = 1999, one short of the mark of 2000. These 10 bring the
  // sum to 2009, and the give-back comes when the last pass leaves.
  std::optional<RequestPass> third = gate.try_enter(10);
  second.reset();
  third.reset();
  EXPECT_EQ(gate.memory_given_back(), 1u);
  { std::optional<RequestPass> after = gate.try_enter(10); }
  EXPECT_EQ(gate.memory_given_back(), 1u) << "the count starts again after each give-back";
}

TEST(RequestWeight, ARequestWeighsAtLeastItsTexts) {
  roster::Request request;
  request.verb = "conn.data";
  // The weight without a body is the baseline, so the checks below measure what the body adds.
  const std::size_t empty = request_weight(request);
  json::Object data;
  data.set("conn", "c1");
  data.set("data", std::string(1 << 20, 'A'));
  request.body = json::Value(std::move(data));
  EXPECT_GE(request_weight(request), empty + (1u << 20));
  json::Array inner;
  inner.push_back(json::Value(std::string(2000, 'y')));
  json::Array outer;
  outer.push_back(json::Value(std::string(1000, 'x')));
  outer.push_back(json::Value(std::move(inner)));
  request.body = json::Value(std::move(outer));
  // Texts count at any depth tried here: 1000 in the outer array and 2000 in the inner one.
  EXPECT_GE(request_weight(request), empty + 3000);
}

}  // namespace
}  // namespace zelto::requests
