/*
 * Signs sample jobs and requests with freshly made machine keys, changes them and checks what
 * verification says. A record carries what verification needs: the sender's public key as text in
 * requested_by, and the signature in an optional field. The tests therefore alter a copy of a
 * signed record and leave the old signature in place, to see whether it still fits. Refusals are
 * told apart by their exact error text.
 */
#include "runner/src/state/signing/record_signature.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/src/json/parse.hpp"
#include "runner/tests/support/hex_bytes.hpp"
#include "runner/tests/support/sample_jobs.hpp"

namespace zelto::signing {
namespace {

// The job must name the sender's own public key, since verify_job_signature is handed no key
// besides the record.
roster::Job sample_job(const keys::MachineKeys& sender) {
  return testing::sample_job(sender.signing_public_key_text());
}

// Turns a raw key given in hex into the base64url form that requested_by holds.
std::string key_text_of(std::string_view hex) { return encode_base64url(testing::from_hex(hex)); }

// Two cases with two faults each fix the order of the checks: a missing signature is reported
// before a bad sender, and a bad sender before a bad signature. An empty signature counts as
// present but malformed, not as unsigned. The small-order keys get past the sender check and are
// refused at the last step, as not the sender's.
TEST(RecordSignature, VerificationTable) {
  const keys::MachineKeys sender = keys::generate_machine_keys();
  const keys::MachineKeys other = keys::generate_machine_keys();
  roster::Job signed_job = sample_job(sender);
  sign_job(sender, signed_job);
  // 64 signature bytes are 21 groups of three, 84 characters, and one byte more, 2 characters
  // without padding.
  ASSERT_EQ(signed_job.signature->size(), 86u);
  ASSERT_TRUE(verify_job_signature(signed_job).ok());

  // A key of the right length, so that its refusal comes from the point check and not from the
  // length.
  std::array<std::uint8_t, 32> y_two{};
  y_two[0] = 2;
  struct Case {
    const char* name;
    // Some of these capture y_two and other by reference, so both must outlive the table.
    std::function<void(roster::Job&)> change;
    std::string_view error;  // empty: verifies
  };
  // GCC 12 false positive: impossible sizes in the std::string copies it inlines into this table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  const Case cases[] = {
      {"unsigned", [](roster::Job& j) { j.signature.reset(); }, unsigned_text},
      {"unsigned with a bad sender", [](roster::Job& j) { j.signature.reset(); j.requested_by = "x"; }, unsigned_text},
      {"31-byte sender", [](roster::Job& j) { j.requested_by = encode_base64url(std::vector<std::uint8_t>(31, 1)); },
       sender_not_a_key_text},
      {"33-byte sender", [](roster::Job& j) { j.requested_by = encode_base64url(std::vector<std::uint8_t>(33, 1)); },
       sender_not_a_key_text},
      {"sender not a point", [&](roster::Job& j) { j.requested_by = encode_base64url(y_two); }, sender_not_a_key_text},
      {"sender not a point and a bad signature",
       [&](roster::Job& j) { j.requested_by = encode_base64url(y_two); j.signature = "+"; }, sender_not_a_key_text},
      {"plus in the signature", [](roster::Job& j) { (*j.signature)[5] = '+'; }, signature_not_base64url_text},
      {"slash in the signature", [](roster::Job& j) { (*j.signature)[5] = '/'; }, signature_not_base64url_text},
      {"empty signature", [](roster::Job& j) { j.signature = ""; }, signature_malformed_text},
      {"63-byte signature", [](roster::Job& j) { j.signature = encode_base64url(std::vector<std::uint8_t>(63, 1)); },
       signature_malformed_text},
      {"one =", [](roster::Job& j) { *j.signature += "="; }, ""},
      {"two =", [](roster::Job& j) { *j.signature += "=="; }, ""},
      {"changed hops", [](roster::Job& j) { j.hops = 2; }, not_the_senders_text},
      {"changed kind", [](roster::Job& j) { j.kind = "message"; }, not_the_senders_text},
      {"added routine", [](roster::Job& j) { j.routine_id = "r"; }, not_the_senders_text},
      {"another machine", [&](roster::Job& j) { j.requested_by = other.signing_public_key_text(); },
       not_the_senders_text},
      {"small-order sender",
       [](roster::Job& j) { j.requested_by = key_text_of("0100000000000000000000000000000000000000000000000000000000000000"); },
       not_the_senders_text},
      {"small-order sender of order 8",
       [](roster::Job& j) { j.requested_by = key_text_of("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"); },
       not_the_senders_text},
  };
#pragma GCC diagnostic pop
  for (const Case& c : cases) {
    // Each case starts from the intact signed job; otherwise the changes would pile up.
    roster::Job job = signed_job;
    c.change(job);
    const Status verified = verify_job_signature(job);
    if (c.error.empty()) {
      // gtest evaluates the streamed text just when the expectation fails, so error() is not
      // called on a status that is ok.
      EXPECT_TRUE(verified.ok()) << c.name << ": " << verified.error().message();
    } else {
      // Stops the test before error() is read from an ok status.
      ASSERT_FALSE(verified.ok()) << c.name;
      EXPECT_EQ(verified.error().message(), c.error) << c.name;
    }
  }
}

// The signature must not cover the signature field itself: if it did, signing again would cover
// the first signature and give another one.
TEST(RecordSignature, SigningASignedJobAgainGivesTheSameSignature) {
  const keys::MachineKeys sender = keys::generate_machine_keys();
  roster::Job job = sample_job(sender);
  sign_job(sender, job);
  const std::string first = *job.signature;
  sign_job(sender, job);
  EXPECT_EQ(*job.signature, first);
  // Even a malformed old signature must neither stop the signing nor flow into it.
  job.signature = "garbage";
  sign_job(sender, job);
  EXPECT_EQ(*job.signature, first);
}

TEST(RecordSignature, RequestBodyIsCoveredDeepDown) {
  const keys::MachineKeys sender = keys::generate_machine_keys();
  roster::Request request{"req-1", "memory.write", sender.signing_public_key_text(),
                          *json::parse(R"({"z":1,"a":{"list":[{"deep":"value","b":2}]}})"), 5.0, std::nullopt};
  sign_request(sender, request);
  EXPECT_TRUE(verify_request_signature(request).ok());
  // The receiver reads keys in any order and writes them sorted again.
  roster::Request reordered = request;
  // The order differs at the top level and inside the list's object, while the signature is still
  // the one made for the first order.
  reordered.body = *json::parse(R"({"a":{"list":[{"b":2,"deep":"value"}]},"z":1})");
  EXPECT_TRUE(verify_request_signature(reordered).ok());
  roster::Request changed = request;
  // One letter differs, inside an object in a list in an object, so signing just the outer level
  // would miss it.
  changed.body = *json::parse(R"({"z":1,"a":{"list":[{"deep":"valuE","b":2}]}})");
  EXPECT_EQ(verify_request_signature(changed).error().message(), not_the_senders_text);
  roster::Request unsigned_request = request;
  unsigned_request.signature.reset();
  EXPECT_EQ(verify_request_signature(unsigned_request).error().message(), unsigned_text);
}

}  // namespace
}  // namespace zelto::signing
