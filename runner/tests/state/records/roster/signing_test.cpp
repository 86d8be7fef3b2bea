// Jobs and requests signed over their signing texts: a receiver that reads
// the record and rebuilds the text from it verifies the signature however
// the text was laid out, and only over the members it reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/support/ed25519_signer.hpp"
#include "runner/tests/support/sync_printers.hpp"

namespace zelto::roster {
namespace {

using testing::Ed25519Signer;
using testing::verify_ed25519;

// The search resumes after the inserted text, so a replacement may contain what it replaces: "/"
// becomes "\/" once, where resuming at the same position would match the new slash forever. `from`
// must not be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The same members as `text`, keys in byte order.
std::string in_key_order(std::string_view text) { return json::write_compact(json::parse(text).value()); }

// The text passes through the parser as well, so the keys come out in byte order here too and this
// layout differs from the sent one in order and in white space.
std::string pretty(std::string_view text) { return json::write_pretty(json::parse(text).value()); }

// A member the readers skip, placed first.
std::string with_unknown_member(std::string_view text) {
  // Dropping the first character removes the opening brace, so {"id":"j"} becomes
  // {"relay_hint":[1,{"x":null}],"id":"j"}. The text must be an object with at least one member,
  // or the comma would be left dangling.
  return "{\"relay_hint\":[1,{\"x\":null}]," + std::string(text.substr(1));
}

// Every way a received text may differ without changing what reads.
struct Layout {
  std::string_view name;
  // Takes the sent text and returns another spelling of it. It must keep the value of every member
  // the reader knows, because the tests expect the same record and signing bytes back.
  std::function<std::string(std::string_view)> apply;
};

const Layout layouts[] = {
    {"as sent", [](std::string_view text) { return std::string(text); }},
    {"keys in another order", in_key_order},
    {"white space", pretty},
    {"escaped slash and e acute",
     [](std::string_view text) { return replace_all(replace_all(std::string(text), "/", "\\/"), "\u00e9", "\\u00e9"); }},
    {"a member the reader skips", with_unknown_member},
};

// Fills the job with values whose spelling in JSON can vary or needs escaping, and leaves the
// signature unset for the test to add. requested_by must be the signer's own key, since
// verification takes the key from the record that was read.
Job tricky_job(const Ed25519Signer& signer) {
  Job job;
  job.id = "job-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
  job.chat_id = "chat \"quoted\" \\ back/slash";
  job.bot_id = "bot-1";
  job.kind = "message";
  // JSON requires escapes for the control characters 0x01 and 0x1f but not for 0x7f, which is
  // expected to stand as a raw byte in the written text.
  job.trigger_message_id = "line\nbreak\ttab\x01\x1f\x7f";
  job.routine_id = "rt-caf\u00e9";
  job.check = CheckReport{"found \u2603 snow", "err\r\b\f"};
  job.requested_by = signer.public_key_text();
  job.from_bot_id = "bot-\U0001F600";
  job.hops = 3;
  job.round = 2;
  job.is_winding_down = true;
  job.setup = TemplateSetup{"Scout", {{"p", "P/Q", "d\u00e9"}}, {"Daily"}, {"likes tea"}};
  // A quarter is exact in binary floating point, so the number can be written and read back
  // without rounding.
  job.created_at = 1765432100.25;
  return job;
}

TEST(JobSigning, SigningTextLeavesTheSignatureOut) {
  Job job;
  job.id = "j";
  job.chat_id = "c";
  job.bot_id = "b";
  job.kind = "turn";
  job.requested_by = "dev";
  job.created_at = 1.5;
  const std::string unsigned_text = job_signing_bytes(job);
  // Optional members that are unset, such as routine_id, check and setup, are left out, while
  // trigger_message_id is written even when empty, as are the zero counts and the false flag.
  EXPECT_EQ(unsigned_text, R"({"id":"j","chat_id":"c","bot_id":"b","kind":"turn","trigger_message_id":"",)"
                           R"("requested_by":"dev","hops":0,"round":0,"is_winding_down":false,"created_at":1.5})");
  job.signature = "";
  EXPECT_EQ(job_signing_bytes(job), unsigned_text) << "an empty signature is not part of the text either";
  job.signature = "sig";
  EXPECT_EQ(job_signing_bytes(job), unsigned_text);
  // The full text is the signing text with its closing brace replaced by the signature member, so
  // the signature comes last and the signed members keep their order and spelling.
  EXPECT_EQ(job_json(job), unsigned_text.substr(0, unsigned_text.size() - 1) + R"(,"signature":"sig"})");
}

TEST(JobSigning, VerifiesWhateverTheLayout) {
  const Ed25519Signer signer;
  Job job = tricky_job(signer);
  const std::string signed_bytes = job_signing_bytes(job);
  job.signature = signer.sign(signed_bytes);
  // An Ed25519 signature has 64 bytes, which is 512 bits; at 6 bits a character that takes 86
  // characters of base64 without padding.
  ASSERT_EQ(job.signature->size(), 86u);
  const std::string sent = job_json(job);
  EXPECT_EQ(sent.find("\\/"), std::string::npos) << "the slash stands as itself";
  EXPECT_NE(sent.find("\\u0001\\u001f\x7f"), std::string::npos) << sent;

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string received = layout.apply(sent);
    const auto read = read_job_json(received);
    // Stops the test here on a failed read, because the lines below dereference the result.
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, job);
    // The bytes to verify are rebuilt from the record, not cut from the received text, which is
    // why a different layout still gives the signed bytes.
    EXPECT_EQ(job_signing_bytes(*read), signed_bytes);
    ASSERT_TRUE(read->signature);
    EXPECT_TRUE(verify_ed25519(read->requested_by, *read->signature, job_signing_bytes(*read)));
    EXPECT_EQ(job_json(*read), sent) << "written again, the text is the one sent";
  }
}

TEST(JobSigning, MembersOutsideTheRecordAreNotCovered) {
  const Ed25519Signer signer;
  Job job = tricky_job(signer);
  const std::string plain = job_signing_bytes(job);
  // A sender that also signed a member this reader does not know.
  const std::string signed_with_extra = with_unknown_member(plain);
  job.signature = signer.sign(signed_with_extra);
  // Cuts the closing brace off the signed text and appends the signature as the last member, by
  // hand, because job_json could not write relay_hint.
  const std::string sent = signed_with_extra.substr(0, signed_with_extra.size() - 1) + ",\"signature\":\"" +
                           *job.signature + "\"}";
  const auto read = read_job_json(sent);
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Reading drops relay_hint, so the rebuilt text is shorter than the one signed, and the
  // signature, though valid for the sender's bytes, fails below.
  EXPECT_EQ(job_signing_bytes(*read), plain);
  EXPECT_FALSE(verify_ed25519(read->requested_by, *read->signature, job_signing_bytes(*read)));
}

TEST(JobSigning, AChangedMemberFails) {
  const Ed25519Signer signer;
  Job job = tricky_job(signer);
  job.signature = signer.sign(job_signing_bytes(job));
  const std::string sent = job_json(job);
  // Each row swaps one value for another of the same type, so the altered job still reads and only
  // the signature check can tell the difference.
  const struct {
    std::string_view name;
    std::string_view from, to;
  } changes[] = {
      {"hops", "\"hops\":3", "\"hops\":4"},
      {"winding down", "\"is_winding_down\":true", "\"is_winding_down\":false"},
      {"created_at", "1765432100.25", "1765432100.5"},
      {"memory", "likes tea", "likes coffee"},
  };
  for (const auto& change : changes) {
    const std::string received = replace_all(sent, change.from, change.to);
    // Shows that the pattern was found. If the spelling of a member changed, the job would stay
    // unaltered and the failure below would point at the signature instead.
    ASSERT_NE(received, sent) << change.name;
    const auto read = read_job_json(received);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_FALSE(verify_ed25519(read->requested_by, *read->signature, job_signing_bytes(*read))) << change.name;
  }
  // Another Device's key does not verify it either.
  EXPECT_FALSE(verify_ed25519(Ed25519Signer(1).public_key_text(), *job.signature, job_signing_bytes(job)));
}

Request memory_request(const Ed25519Signer& signer) {
  Request request;
  request.id = "req-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
  request.verb = "memory.write";
  request.requested_by = signer.public_key_text();
  request.body = json::parse(R"({"text":"a/b \"q\" \\ caf\u00e9\n","n":1,"f":2.0,"list":[1,-1,0.5,true,null]})").value();
  request.created_at = 1765432100.25;
  return request;
}

TEST(RequestSigning, SigningTextLeavesTheSignatureOut) {
  const Ed25519Signer signer;
  Request request = memory_request(signer);
  const std::string text = request_signing_bytes(request);
  // The body's members come out in byte order as f, list, n, text, while the request's own members
  // keep a fixed order that is not alphabetical.
  EXPECT_EQ(text, R"({"id":"req-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00","verb":"memory.write","requested_by":")" +
                      signer.public_key_text() +
                      R"(","body":{"f":2.0,"list":[1,-1,0.5,true,null],"n":1,"text":"a/b \"q\" \\ café\n"},)"
                      R"("created_at":1765432100.25})");
  request.signature = "sig";
  EXPECT_EQ(request_signing_bytes(request), text);
}

// The signed text is made from the signing bytes without writing the
// request again: the same text as request_json, for signatures that need
// escaping too, and the signing bytes cut back from it are the same.
TEST(RequestSigning, SignedTextFromTheSigningBytesIsTheRequestsText) {
  const Ed25519Signer signer;
  for (const std::string_view signature : {"sig", "", "a\"b\\c\n\x01", "caf\u00e9"}) {
    SCOPED_TRACE(signature);
    // A new request for each signature, so the signing bytes are first taken while none is set and
    // then compared with those taken after it is set.
    Request request = memory_request(signer);
    const std::string signing_bytes = request_signing_bytes(request);
    request.signature = std::string(signature);
    EXPECT_EQ(signed_request_json(signing_bytes, signature), request_json(request));
    EXPECT_EQ(request_signing_bytes(request), signing_bytes);
  }
}

TEST(RequestSigning, VerifiesWhateverTheLayout) {
  const Ed25519Signer signer;
  Request request = memory_request(signer);
  const std::string signed_bytes = request_signing_bytes(request);
  request.signature = signer.sign(signed_bytes);
  ASSERT_EQ(request.signature->size(), 86u);
  const std::string sent = request_json(request);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // The laid out text is a temporary that is gone after this statement, so the record that was
    // read must not refer into it.
    const auto read = read_request_json(layout.apply(sent));
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(request_signing_bytes(*read), signed_bytes);
    EXPECT_TRUE(verify_ed25519(read->requested_by, *read->signature, request_signing_bytes(*read)));
    EXPECT_EQ(request_json(*read), sent);
  }
}

TEST(RequestSigning, BodyAsTheValueItReadsAs) {
  const Ed25519Signer signer;
  const std::string key = signer.public_key_text();
  const std::string head = R"({"id":"r","verb":"v","requested_by":")" + key + R"(",)";
  // body_sent is the spelling that arrives, and body_signed is the one the signing bytes must
  // contain after the body has been read and written again. For example, 1e16 is signed as 1e+16
  // and 0.000001 as 1e-6, while 18446744073709551615, the largest unsigned 64-bit integer, must
  // keep every digit.
  const struct {
    std::string_view name;
    std::string_view body_sent;
    std::string_view body_signed;
  } cases[] = {
      {"descending keys", R"({"z":1,"m":{"y":true,"b":false},"a":[{"d":1,"c":2}]})",
       R"({"a":[{"c":2,"d":1}],"m":{"b":false,"y":true},"z":1})"},
      {"a key twice keeps the last", R"({"a":1,"b":0,"a":{"x":2}})", R"({"a":{"x":2},"b":0})"},
      {"integers and floats", R"({"n":1,"big":18446744073709551615,"neg":-3,"f":2.0,"e":1e16,"small":0.000001})",
       R"({"big":18446744073709551615,"e":1e+16,"f":2.0,"n":1,"neg":-3,"small":1e-6})"},
      {"null body", "null", "null"},
      {"a text body", R"("caf\u00e9\/x")", "\"caf\u00e9/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signed text is put together by hand, so the expected bytes do not depend on the function
    // being tested.
    const std::string signed_text =
        head + "\"body\":" + std::string(c.body_signed) + R"(,"created_at":1765432100.25})";
    const std::string signature = signer.sign(signed_text);
    // The outer members arrive in another order too, with the signature ahead of the body, so the
    // reader cannot rely on it coming last.
    const std::string sent = R"({"created_at":1765432100.25,"signature":")" + signature + R"(","body":)" +
                             std::string(c.body_sent) + R"(,"verb":"v","requested_by":")" + key + R"(","id":"r"})";
    const auto read = read_request_json(sent);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(request_signing_bytes(*read), signed_text);
    EXPECT_TRUE(verify_ed25519(read->requested_by, *read->signature, request_signing_bytes(*read)));
    EXPECT_EQ(request_json(*read),
              signed_text.substr(0, signed_text.size() - 1) + R"(,"signature":")" + signature + "\"}");
  }
}

}  // namespace
}  // namespace zelto::roster
