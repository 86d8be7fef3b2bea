// Envelopes opened into a file as they arrive: whatever the pieces, the
// file ends up with what open_envelope gives, and every failure has its
// text.
#include "runner/src/state/sealing/envelope_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/tests/support/hex_bytes.hpp"
#include "runner/tests/support/filled_key.hpp"

namespace zelto::sealing {
namespace {

keys::SecretKey account_key(std::uint8_t fill) { return testing::filled_key(fill); }

// Multiplying by 7 alone would repeat every 256 bytes. Adding i / 251 breaks that: byte 0 is 0,
// but byte 256 is 1792 + 1, which is 1 after the cast. A block written at the wrong offset
// therefore shows up in the comparison.
std::vector<std::uint8_t> text_of_size(std::size_t size) {
  std::vector<std::uint8_t> text(size);
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return text;
}

// Gives each opening its own new file in a temporary folder, so what one opening wrote can never
// be mistaken for the output of another.
class EnvelopeFileTest : public ::testing::Test {
 protected:
  // Feeds `envelope` in pieces of `piece` bytes; the outcome, and the
  // file's bytes after it.
  std::pair<Status, std::string> open_in_pieces(AccountKey key, std::string_view kind,
                                                std::span<const std::uint8_t> envelope, std::size_t piece) {
    const std::filesystem::path path = folder.path() / ("file-" + std::to_string(++files));
    // O_EXCL makes the open fail if the name is taken, which the counter in the name prevents. The
    // descriptor stays owned here; the opener gets just the number, so it must not outlive fd.
    data_folder::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    // The lambda gives the macro a function to return from: a failed add() ends the feeding, but
    // the file is still read below. It also destroys the opener before that read.
    Status outcome = [&]() -> Status {
      EnvelopeFile opener(key, kind, fd.get());
      const std::string_view text = keys::bytes_text(envelope);
      // substr shortens the last piece to what is left. An empty envelope makes no add() at all,
      // so finish() alone has to report it.
      for (std::size_t at = 0; at < text.size(); at += piece) ZELTO_TRY_STATUS(opener.add(text.substr(at, piece)));
      return opener.finish();
    }();
    std::stringstream bytes;
    // For an empty file this inserts nothing and sets the stream's fail bit, but str() still
    // returns the empty text, as the case of size 0 needs.
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return {std::move(outcome), bytes.str()};
  }

  zelto::testing::TempFolder folder;
  int files = 0;
};

TEST_F(EnvelopeFileTest, AnyPiecesGiveTheOpenedText) {
  const keys::SecretKey key = account_key(5);
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  // Around the 64-byte stream blocks and the 16-byte tag, and across the
  // mebibyte steps of the decryption.
  const std::vector<Case> cases = {
      {0, {1, 7, 40, 1000}},        {1, {1, 16, 17, 1000}},      {15, {1, 3, 1000}},
      {63, {1, 7, 24, 25, 1000}},   {64, {1, 16, 64, 1000}},     {65, {1, 7, 1000}},
      {1000, {1, 13, 64, 4096}},    {(3u << 20) + 17, {4096, 65537, 4u << 20}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> text = text_of_size(c.size);
    const std::vector<std::uint8_t> envelope = *seal_envelope(key.bytes(), kind_file, text);
    for (const std::size_t piece : c.pieces) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(piece));
      const auto [outcome, file] = open_in_pieces(key.bytes(), kind_file, envelope, piece);
      ASSERT_TRUE(outcome.ok()) << outcome.error().message();
      ASSERT_EQ(file.size(), text.size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to three mebibytes of
      // bytes.
      EXPECT_TRUE(file == keys::bytes_text(text));
    }
  }
}

TEST_F(EnvelopeFileTest, FailuresHaveTheTextsOfOpenEnvelope) {
  const keys::SecretKey key = account_key(1);
  // The envelope is 24 bytes of nonce, 100 of encrypted text and 16 of tag, 140 in all.
  const std::vector<std::uint8_t> sealed = *seal_envelope(key.bytes(), kind_file, text_of_size(100));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> envelope;
    std::string_view kind;
    keys::SecretKey key;
    std::string_view error;
  };
  // Up to 24 bytes there is no more than a nonce, which is too short. From 25 to 39 bytes
  // something follows the nonce, but a whole tag would need 24 + 16 = 40, so the opening fails as
  // a decryption. A wrong kind fails the same way as a wrong key, because the kind is
  // authenticated along with the text.
  std::vector<Case> cases = {
      {"empty", {}, kind_file, key, envelope_too_short_text},
      {"12 bytes", std::vector<std::uint8_t>(12, 1), kind_file, key, envelope_too_short_text},
      {"24 bytes", std::vector<std::uint8_t>(24, 1), kind_file, key, envelope_too_short_text},
      {"25 bytes", std::vector<std::uint8_t>(25, 1), kind_file, key, decryption_failed_text},
      {"39 bytes", std::vector<std::uint8_t>(39, 1), kind_file, key, decryption_failed_text},
      {"other kind", sealed, kind_chat, key, decryption_failed_text},
      {"other key", sealed, kind_file, account_key(2), decryption_failed_text},
      {"tag cut off", {sealed.begin(), sealed.end() - 1}, kind_file, key, decryption_failed_text},
  };
  // One position for each part of the envelope: 3 lies in the nonce, 30 in the encrypted text and
  // the last byte in the tag.
  for (const std::size_t at : {std::size_t{3}, std::size_t{30}, sealed.size() - 1}) {
    std::vector<std::uint8_t> changed = sealed;
    changed[at] ^= 1;
    cases.push_back({"changed byte", changed, kind_file, key, decryption_failed_text});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole-buffer opening is checked first against the same expected text, so the two ways of
    // opening cannot drift apart in what they report.
    const auto opened = open_envelope(c.key.bytes(), c.kind, c.envelope);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
      const auto [outcome, file] = open_in_pieces(c.key.bytes(), c.kind, c.envelope, piece);
      ASSERT_FALSE(outcome.ok()) << piece;
      EXPECT_EQ(outcome.error().message(), c.error) << piece;
    }
  }
}

// A changed byte anywhere in an envelope of several mebibytes, whose full
// mebibytes are decrypted and written on the worker before the tag is
// known, still fails the opening at finish().
TEST_F(EnvelopeFileTest, AChangedByteInALargeEnvelopeFailsAtTheEnd) {
  const keys::SecretKey key = account_key(4);
  const std::vector<std::uint8_t> sealed = *seal_envelope(key.bytes(), kind_file, text_of_size((3u << 20) + 100));
  // Behind the 24-byte nonce these are text byte 6, text byte 1048552, a byte near the end of the
  // second mebibyte, and the last byte of the tag.
  for (const std::size_t at : {std::size_t{30}, std::size_t{1} << 20, (std::size_t{2} << 20) + 7, sealed.size() - 1}) {
    SCOPED_TRACE(at);
    std::vector<std::uint8_t> changed = sealed;
    changed[at] ^= 1;
    const auto [outcome, file] = open_in_pieces(key.bytes(), kind_file, changed, 65536);
    // By now decrypted bytes may already be in the file, so its content means nothing until
    // finish() has succeeded.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), decryption_failed_text);
  }
}

// A write that fails on the thread that decrypts ends the opening with the
// system's error, whether a later piece or finish() is the first to hear
// of it, and nothing after it is written.
TEST_F(EnvelopeFileTest, AFailedWriteOfAFullStepIsTheSystemsError) {
  const keys::SecretKey key = account_key(3);
  const std::vector<std::uint8_t> envelope = *seal_envelope(key.bytes(), kind_file, text_of_size((3u << 20) + 5));
  // With small pieces many more add() calls follow the first full mebibyte and can report the
  // failure. With the whole envelope as one piece no later add() comes, so finish() may be the one
  // that has to.
  for (const std::size_t piece : {std::size_t{65536}, envelope.size()}) {
    SCOPED_TRACE(piece);
    const std::filesystem::path path = folder.path() / ("read-only-" + std::to_string(piece));
    // This descriptor exists to create the file, since opening read-only without O_CREAT needs one
    // that is already there.
    data_folder::FileDescriptor created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(created.valid());
    // Writing through a read-only descriptor fails with EBADF, which gives a dependable write
    // error without filling a disk.
    data_folder::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    Status outcome = [&]() -> Status {
      EnvelopeFile opener(key.bytes(), kind_file, fd.get());
      const std::string_view text = keys::bytes_text(envelope);
      for (std::size_t at = 0; at < text.size(); at += piece) ZELTO_TRY_STATUS(opener.add(text.substr(at, piece)));
      return opener.finish();
    }();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), std::string(data_folder::system_error(EBADF).message()));
    // The size must still be zero: no byte got through, neither from the failed step nor from
    // those after it.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
}

// draft-irtf-cfrg-xchacha-03 section A.3.1, nonce first as an envelope:
// the construction matches the published one, not only libsodium's own.
TEST_F(EnvelopeFileTest, OpensTheXChaChaDraftVector) {
  // Builds the 32 key bytes 0x80 to 0x9f as hex text, which then goes through the same conversion
  // as the other inputs.
  std::string key_hex;
  for (int b = 0x80; b <= 0x9f; ++b) key_hex += testing::to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)});
  const auto key = testing::from_hex(key_hex);
  const auto associated = testing::from_hex("50515253c0c1c2c3c4c5c6c7");
  const auto envelope = testing::from_hex(
      "404142434445464748494a4b4c4d4e4f5051525354555657"
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb"
      "96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  // The vector's associated data goes in as the kind, so this also shows that the kind's bytes are
  // authenticated as they are, with nothing added. Pieces of 10 bytes split the 24-byte nonce over
  // three add() calls and cut through the tag as well.
  const auto [outcome, file] = open_in_pieces(std::span<const std::uint8_t, 32>(key.data(), 32),
                                              keys::bytes_text(associated), envelope, 10);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(file,
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
            "would be it.");
}

}  // namespace
}  // namespace zelto::sealing
