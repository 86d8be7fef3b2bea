/*
 * Pins the fixed prompt texts by byte count and SHA-256 digest, and checks how the pieces are
 * joined into a checkpoint request. The second test builds its expected strings from the same
 * constants, so a plain rewording fails only the first test, while a changed order or separator
 * fails the second.
 */
#include "agent/src/compaction/summary_prompts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

namespace zelto::testing::compaction {
namespace {

using namespace zelto::agent;

// Gives two lower-case digits per byte, high half first, so a byte 0xC4 becomes "c4". EVP_Digest
// sets length to 32 for SHA-256, and the rest of the larger buffer is never read.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

TEST(SummaryPrompts, AreHeldByteForByte) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t bytes;
    const char* sha256;
  };
  const Case cases[] = {
      {"system prompt", kSummarySystemPrompt, 310, "c464889dcfa60441e642f291445b49523f263e6fb2725d0c25075543a2ec3f8f"},
      {"first-summary prompt", kFirstSummaryPrompt, 879,
       "9b00aa68df1a64279bc36e9093367f638701d48ec82e3d08436f65092a515f9b"},
      {"update prompt", kUpdateSummaryPrompt, 1257, "240c52982209146eae47d73c7172f6ba1dab60f44520bcb6a6ec1a883fef2ec7"},
      {"split-turn prompt", kSplitTurnPrompt, 440, "9aeeb36ea731a8497d38abb03c2da351d81bcade4b2ae389bb6ae74300cf6ba5"},
      {"checkpoint opening", kCheckpointOpening, 269,
       "5e23dc1e1819da31c8163d39e82819cca29626bbc384ff195bb829c15d7c60f0"},
      {"opens-with-a-summary sentence", kOpensWithSummarySentence, 118,
       "1f1af2229f6064ccc4e46cf9ae8981859855ec958dcbcc36b8f7a9ff75883e77"},
      {"answer-alone piece", kAnswerWithSummaryAlone, 33,
       "76487127825bd68648243b2814e2ad8c0c1243a33b4049cbac434d8656c4aa8a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size counts bytes, not characters. Checking it beside the digest tells whether a text
    // changed its length or only its content.
    EXPECT_EQ(c.text.size(), c.bytes);
    EXPECT_EQ(sha256_hex(c.text), c.sha256);
  }
}

TEST(CheckpointRequestText, IsBuiltFromItsPiecesInOrder) {
  const std::string description = "the message that begins \"Fix it\"";
  const std::size_t at = kCheckpointOpening.find("{}");
  // The expected opening is put together by hand: the text before "{}", the description, then the
  // text from two characters further on. The description holds quotation marks, which must arrive
  // unescaped.
  std::string opening(kCheckpointOpening.substr(0, at));
  opening.append(description).append(kCheckpointOpening.substr(at + 2));
  std::string plain = opening;
  plain.append(kAnswerWithSummaryAlone).append(kFirstSummaryPrompt);
  std::string with_sentence = opening;
  with_sentence.append(kOpensWithSummarySentence).append(kAnswerWithSummaryAlone).append(kFirstSummaryPrompt);
  struct Case {
    const char* name;
    bool opens_with_summary;
    std::optional<std::string> focus;
    std::string expected;
  };
  // The focus is trimmed before it is judged, so " \t\n" counts as none, while "  the parser \n"
  // is added after the prompt as "the parser".
  const std::vector<Case> cases = {
      {"no flag, no focus", false, std::nullopt, plain},
      {"the flag adds its sentence before the answer piece", true, std::nullopt, with_sentence},
      {"a focus is trimmed and appended", false, "  the parser \n", plain + "\n\nAdditional focus: the parser"},
      {"a blank focus adds nothing", true, " \t\n", with_sentence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkpoint_request_text(description, c.opens_with_summary, c.focus), c.expected);
  }
  EXPECT_EQ(focus_suffix(std::nullopt), "");
  EXPECT_EQ(focus_suffix(std::string("x")), "\n\nAdditional focus: x");
}

}  // namespace
}  // namespace zelto::testing::compaction
