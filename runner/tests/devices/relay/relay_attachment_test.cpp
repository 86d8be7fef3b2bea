/*
 * Runs the files.path method and the relay download beneath it against a fake relay, with a
 * scripted source of tokens. A call checks the id, looks for a held file, then needs a relay URL,
 * a paired machine, readable keys and a token before it sends a request. The reply must have the
 * right status, type and size, open under the account key and match the attachment's record before
 * it is stored under the home's files directory. Most tests therefore check two things: the
 * answer, and whether a file or a request came of it.
 */
#include "runner/src/devices/relay/relay_attachment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/src/base/sha256.hpp"
#include "runner/src/api/local_api/message_methods.hpp"
#include "runner/src/devices/relay/relay_file_download.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::local_api {
namespace {

using relay::max_sealed_attachment_size;
using testing::FakeRelay;
using testing::FakeReply;

// 19 bytes long. fetch uses this length as the default size, so a test that serves other contents
// has to pass its own size.
constexpr std::string_view file_bytes = "the report, in full";

// Hands out the token it holds (or its failure) and notes each relay asked.
class ScriptedRelayAccess final : public relay::RelayMachineAccess {
 public:
  // A test can put an error here to make the token step fail.
  relay::RelayResult<std::string> token{std::string("token-1")};
  std::vector<std::string> relays;

  Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App&, std::string relay,
                                                              keys::MachineKeys) override {
    // Noted before the token is returned, so a call that ends in a token failure is counted too.
    relays.push_back(std::move(relay));
    co_return token;
  }
  Task<void> revoke_this_machine(app::App&) override { co_return; }
};

// Sealed under the fixture's account key, the one the download opens with. The kind is bound into
// the envelope: bytes sealed as "chat" do not open as "file".
std::vector<std::uint8_t> sealed(std::string_view kind, std::string_view bytes) {
  const identity::AccountKey key = testing::AppFixture::test_account_key();
  return *sealing::seal_envelope(key, kind, keys::text_bytes(bytes));
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(keys::bytes_text(bytes)); }

FakeReply octets(std::string body, std::string content_type = std::string(relay::octet_stream_type)) {
  return FakeReply::with_body(200, std::move(body), {{"content-type", std::move(content_type)}});
}

// A paired Device with a relay, whose files.path reaches the relay through
// the scripted access.
struct FilesPathDownload : ::testing::Test, testing::ApiDispatch {
  FakeRelay relay;
  // Shared with the registered method, so a test can change the token and read the asked relays
  // after the registry is built.
  std::shared_ptr<ScriptedRelayAccess> access = std::make_shared<ScriptedRelayAccess>();

  // The machine record has to be given first, because the next step writes into it. The registry
  // is then replaced by one whose message methods use the scripted access.
  FilesPathDownload() {
    // The secret set below has 43 base64url characters, which hold 258 bits: 32 bytes and two bits
    // to spare.
    fixture.give_machine_record();
    // The fixture's secret is no key; these are 32 bytes.
    fixture.app().identity.machine.with_lock([](auto& machine) { machine->machine_secret = std::string(43, 'A'); });
    fixture.set_variable(relay_link::relay_url_variable, relay.url());
    methods = MethodRegistry(message_methods(access));
  }

  // The id itself is the file name, which is why ids with path characters have to be refused.
  std::filesystem::path stored(std::string_view id) const { return fixture.home() / "files" / std::string(id); }

  // In real time: the transfer talks to the fake relay.
  std::string fetch(std::string_view id, std::string_view name = "report.pdf",
                    std::uint64_t size = file_bytes.size(), std::optional<std::string> sha256 = std::nullopt) {
    json::Object attachment{{"id", json::Value(std::string(id))},
                            {"name", json::Value(std::string(name))},
                            {"mime", json::Value("application/pdf")},
                            {"size", json::Value(static_cast<std::int64_t>(size))}};
    // Left out of the JSON when absent, so the method sees a record without the field and not one
    // with a null.
    if (sha256) attachment.set("sha256", json::Value(std::move(*sha256)));
    MethodCall call{fixture.shared_app(), json::Value(json::Object{{"attachment", json::Value(std::move(attachment))}}),
                    "files.path"};
    // The outcome is flattened to one string, the result's JSON or "error: " and the message, so
    // the tests compare whole answers.
    return testing::outcome_text(testing::run_real_time(dispatch_api_request(methods, std::move(call))));
  }
};

TEST_F(FilesPathDownload, StoresTheOpenedFileAndAnswersItsPath) {
  // "?", "#" and "%" stay inside the one path segment.
  const std::string id = "att-1?x#y%z";
  // The relay is asked for the percent-encoded id, while the stored file below keeps the id as it
  // was given.
  relay.script("GET /v1/files/att-1%3Fx%23y%25z", octets(as_text(sealed("file", file_bytes))));

  EXPECT_EQ(fetch(id), R"({"path":")" + stored(id).string() + R"("})");
  EXPECT_EQ(testing::read_file(stored(id)), file_bytes);
  ASSERT_EQ(relay.request_count(), 1u);
  const auto request = relay.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(testing::header_value(request, "authorization"), "Bearer token-1");
  EXPECT_EQ(access->relays, std::vector<std::string>{relay.url()});

  // Held now: answered without the relay.
  EXPECT_EQ(fetch(id), R"({"path":")" + stored(id).string() + R"("})");
  EXPECT_EQ(relay.request_count(), 1u);
}

TEST_F(FilesPathDownload, FailsWithoutWritingWhenTheRelayAnswersBadly) {
  // Declares one byte more than the limit but sends five. The expected error is the size error, so
  // the declared length must be refused before the missing bytes are noticed as a broken transfer.
  FakeReply promises_too_much = octets("short");
  promises_too_much.chunked = false;
  promises_too_much.declared_length = max_sealed_attachment_size + 1;
  promises_too_much.ending = FakeReply::Ending::close;
  // Grows past the limit one mebibyte at a time, no length declared.
  FakeReply grows_too_much;
  grows_too_much.headers = {{"content-type", std::string(relay::octet_stream_type)}};
  const std::string mebibyte(1 << 20, 'x');
  // Whole pieces first, then the remainder plus one byte: a limit of q mebibytes and r bytes gives
  // q pieces and a last one of r + 1, which is exactly one byte over.
  grows_too_much.body.assign(max_sealed_attachment_size / mebibyte.size(), FakeReply::Piece{mebibyte});
  grows_too_much.body.push_back(FakeReply::Piece{std::string(max_sealed_attachment_size % mebibyte.size() + 1, 'x')});

  struct Case {
    const char* label;
    FakeReply reply;
    std::string error;
  };
  const std::string too_large = "error: " + std::string(relay::attachment_too_large_text);
  const std::string bad_type = "error: " + std::string(relay::invalid_attachment_content_type_text);
  const std::string envelope = as_text(sealed("file", file_bytes));
  std::vector<Case> cases;
  // A 404 gets a text of its own that names the attachment. Other refusals pass on the relay's
  // "error" field, or the status line and the body when there is no such field.
  cases.push_back({"gone", FakeReply::with_body(404, R"({"error":"not found"})"),
                   "error: the relay no longer has report.pdf"});
  cases.push_back({"refused", FakeReply::with_body(403, R"({"error":"not your file"})"), "error: not your file"});
  cases.push_back({"refused without a text", FakeReply::with_body(502, "upstream down"),
                   "error: 502 Bad Gateway: upstream down"});
  // The content type is compared exactly: parameters, capitals or a trailing control byte are
  // refused even though the envelope itself would open.
  cases.push_back({"text body", octets(envelope, "text/plain"), bad_type});
  cases.push_back({"type with parameters", octets(envelope, "application/octet-stream; charset=binary"), bad_type});
  cases.push_back({"no type", FakeReply::with_body(200, envelope), bad_type});
  cases.push_back({"type in capitals", octets(envelope, "Application/Octet-Stream"), bad_type});
  cases.push_back({"type with a control byte", octets(envelope, "application/octet-stream\x7f"), bad_type});
  cases.push_back({"declared too long", promises_too_much, too_large});
  cases.push_back({"grows too long", std::move(grows_too_much), too_large});
  cases.push_back({"too short to open", octets("nonce"), "error: envelope too short"});
  // 24 bytes are no more than the nonce, with nothing behind it to decrypt, so this is still a
  // length error and not a failed decryption.
  cases.push_back({"only a nonce", octets(std::string(24, 'n')), "error: envelope too short"});
  FakeReply cut_off = octets(envelope);
  cut_off.chunked = false;
  // Promises 100 bytes more than it sends and then closes. The part received is a complete
  // envelope, so the test shows that a short transfer fails even when its bytes would open.
  cut_off.declared_length = envelope.size() + 100;
  cut_off.ending = FakeReply::Ending::close;
  cases.push_back({"body cut off", std::move(cut_off), "error: relay unreachable: "});
  cases.push_back({"sealed as another kind", octets(as_text(sealed("chat", file_bytes))), "error: decryption failed"});
  // The cases share one id, which works only because none of them leaves a file. A stored att-2
  // would answer the following cases without asking the relay.
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    relay.script("GET /v1/files/att-2", std::move(c.reply));
    const std::string got = fetch("att-2");
    // A transport failure names its cause after the fixed text.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.error)) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(stored("att-2")));
  }
}

// Every attachment is sealed under the same key and kind: the relay can
// serve one attachment's sealed bytes for another's id. Only bytes of the
// record's size, and of its digest where it has one, are stored.
TEST_F(FilesPathDownload, RefusesAnotherAttachmentsBytes) {
  const std::string other_bytes = "the other report, longer";
  // 19 bytes like the real file, so the size check passes and only the digest can tell them apart.
  const std::string same_length(file_bytes.size(), 'x');
  const std::string digest = sha256_hex(file_bytes);
  struct Case {
    const char* label;
    std::string served;
    std::uint64_t size;
    std::optional<std::string> sha256;
    bool stored;
  };
  // Size and digest are checked separately. The real file with a recorded size of 20 is refused
  // although its digest matches; without a digest the size alone decides.
  const Case cases[] = {
      {"another file, another size", other_bytes, file_bytes.size(), digest, false},
      {"another file, another size, no digest", other_bytes, file_bytes.size(), std::nullopt, false},
      {"another file of the same size", same_length, file_bytes.size(), digest, false},
      {"the file, but the record says another size", std::string(file_bytes), file_bytes.size() + 1, digest, false},
      {"the file", std::string(file_bytes), file_bytes.size(), digest, true},
      {"the file, a record without a digest", std::string(file_bytes), file_bytes.size(), std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh id for each row, because a file stored by an earlier row would be answered without
    // the relay.
    const std::string id = "att-swap-" + std::to_string(++n);
    relay.script("GET /v1/files/" + id, octets(as_text(sealed("file", c.served))));
    const std::string got = fetch(id, "report.pdf", c.size, c.sha256);
    if (c.stored) {
      EXPECT_EQ(got, R"({"path":")" + stored(id).string() + R"("})");
      EXPECT_EQ(testing::read_file(stored(id)), c.served);
    } else {
      EXPECT_EQ(got, "error: " + relay::not_that_attachment_text("report.pdf"));
      EXPECT_FALSE(std::filesystem::exists(stored(id)));
    }
  }
}

// Breaks the steps from the last to the first and leaves the later ones broken. Each new message
// thus proves that its step runs before those already broken: relay URL, machine record, machine
// secret, account key, token.
TEST_F(FilesPathDownload, EachStepBeforeTheTransferEndsTheCall) {
  access->token = relay::relay_error("relay unreachable: connection refused");
  EXPECT_EQ(fetch("att-3"), "error: relay unreachable: connection refused");
  EXPECT_EQ(access->relays.size(), 1u);

  // Seven base64 characters hold at most five bytes, so the text decodes but is too short for a
  // key.
  fixture.app().identity.machine.with_lock([](auto& machine) { machine->account_dek = "c2hvcnQ"; });
  EXPECT_EQ(fetch("att-3"), "error: " + std::string(keys::expected_32_bytes_text));
  // 42 is the byte value of "*", and the offset counts from zero.
  fixture.app().identity.machine.with_lock([](auto& machine) { machine->machine_secret = "not*base64"; });
  EXPECT_EQ(fetch("att-3"), "error: Invalid symbol 42, offset 3.");

  fixture.app().identity.machine.with_lock([](auto& machine) { machine.reset(); });
  EXPECT_EQ(fetch("att-3"), "error: not paired");
  fixture.set_variable(relay_link::relay_url_variable, std::nullopt);
  EXPECT_EQ(fetch("att-3"), "error: no relay configured");

  // Still the one request from the first call: the keys are read before a token is asked for.
  EXPECT_EQ(access->relays.size(), 1u);
  EXPECT_EQ(relay.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(stored("att-3")));
}

// Ids come from other Devices: one that is not a plain file name is never
// fetched and never becomes a path.
TEST_F(FilesPathDownload, RefusesIdsThatAreNoPlainFileNameBeforeAnything) {
  for (const std::string& id : std::vector<std::string>{"a/b", "a\\b", "..", "c:x", "a\x01b", ""}) {
    // The id is the only part that is wrong here. The error names the attachment by its name and
    // does not repeat the id.
    chat::Attachment attachment{id, "report.pdf", "application/pdf", 1, std::nullopt, std::nullopt};
    auto result = testing::run_task_real_time(relay::fetch_relay_attachment(fixture.app(), *access, attachment));
    ASSERT_FALSE(result.ok()) << id;
    EXPECT_EQ(result.error().message(), "Invalid attachment id for report.pdf") << id;
  }
  EXPECT_TRUE(access->relays.empty());
  EXPECT_EQ(relay.request_count(), 0u);
}

TEST_F(FilesPathDownload, AHeldFileNeedsNoRelay) {
  // Without a relay URL a download would fail with "no relay configured", so success shows that
  // the held file is looked for first.
  fixture.set_variable(relay_link::relay_url_variable, std::nullopt);
  std::filesystem::create_directories(stored("att-held").parent_path());
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // the fetch.
  std::ofstream(stored("att-held")) << "held";
  chat::Attachment attachment{"att-held", "held.txt", "text/plain", 4, std::nullopt, std::nullopt};
  auto result = testing::run_task_real_time(relay::fetch_relay_attachment(fixture.app(), *access, attachment));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, stored("att-held"));
  EXPECT_TRUE(access->relays.empty());
}

TEST_F(FilesPathDownload, AClosedPortIsAnUnreachableRelay) {
  // Nothing is expected to listen on port 1, so the connection fails after the token was handed
  // out. The cause differs between systems, hence the check of the fixed start only.
  fixture.set_variable(relay_link::relay_url_variable, "http://127.0.0.1:1");
  EXPECT_TRUE(fetch("att-4").starts_with("error: relay unreachable: "));
  EXPECT_FALSE(std::filesystem::exists(stored("att-4")));
}

// The limit is inclusive: the largest file that can be attached, sealed.
TEST_F(FilesPathDownload, TheLargestAttachmentIsAccepted) {
  const std::string largest(chat::max_attachment_size, 'z');
  const std::string envelope = as_text(sealed("file", largest));
  // Ties the two limits together: the largest file plus the sealing overhead must give exactly the
  // sealed limit. If the envelope format grows, this fails before the download does.
  ASSERT_EQ(envelope.size(), max_sealed_attachment_size);
  FakeReply reply = octets(envelope);
  // Sent in one piece and not chunked, at exactly the limit; the test of bad replies covers one
  // byte more.
  reply.chunked = false;
  relay.script("GET /v1/files/att-5", std::move(reply));
  EXPECT_EQ(fetch("att-5", "report.pdf", largest.size()), R"({"path":")" + stored("att-5").string() + R"("})");
  EXPECT_EQ(std::filesystem::file_size(stored("att-5")), chat::max_attachment_size);
}

}  // namespace
}  // namespace zelto::local_api
