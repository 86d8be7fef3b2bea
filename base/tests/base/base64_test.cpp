/*
 * Checks the base64 encoder and two decoders against fixed tables, libsodium and a sweep over byte
 * values. decode_base64 is strict: it reads the one form it is told to and gives nullopt for text
 * in another. decode_base64url forgives trailing padding and describes a failure as a refusal,
 * which into_result turns into an error with the same message. The tests share only the helper
 * that turns literals into bytes.
 */
#include "base/src/base/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace zelto {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheFourForms) {
  // RFC 4648 section 10, plus bytes whose text differs between alphabets.
  struct Case {
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two symbols on which
    // the alphabets disagree: +/+/ against -_-_.
    std::string_view bytes;
    const char* standard;
    const char* standard_unpadded;
    const char* url_safe;
    const char* url_safe_unpadded;
  } cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_", "-_-_"},
      {"\xfb\xff", "+/8=", "+/8", "-_8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.standard);
    EXPECT_EQ(encode_base64(c.bytes, Base64::standard_unpadded), c.standard_unpadded);
    EXPECT_EQ(encode_base64(c.bytes, Base64::url_safe), c.url_safe);
    EXPECT_EQ(encode_base64(c.bytes, Base64::url_safe_unpadded), c.url_safe_unpadded);
    EXPECT_EQ(encode_base64url(bytes_of(c.bytes)), c.url_safe_unpadded);
    // A nullopt never equals a vector, so the empty row also shows that empty text decodes to zero
    // bytes and is not refused.
    EXPECT_EQ(decode_base64(c.standard), bytes_of(c.bytes)) << c.standard;
    EXPECT_EQ(decode_base64(c.standard_unpadded, Base64::standard_unpadded), bytes_of(c.bytes));
    EXPECT_EQ(decode_base64(c.url_safe, Base64::url_safe), bytes_of(c.bytes));
    EXPECT_EQ(decode_base64(c.url_safe_unpadded, Base64::url_safe_unpadded), bytes_of(c.bytes));
  }
}

TEST(Base64, EveryFormAndLengthMatchesLibsodium) {
  // libsodium's encoder as the reference, over every byte value and every
  // tail length, with the strict decoder reading each text back.
  const std::pair<Base64, int> forms[] = {
      {Base64::standard, sodium_base64_VARIANT_ORIGINAL},
      {Base64::standard_unpadded, sodium_base64_VARIANT_ORIGINAL_NO_PADDING},
      {Base64::url_safe, sodium_base64_VARIANT_URLSAFE},
      {Base64::url_safe_unpadded, sodium_base64_VARIANT_URLSAFE_NO_PADDING},
  };
  // Gives 0 the first time and 1 when already initialised; only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 300; ++n) {
    for (const auto& [form, variant] : forms) {
      std::string expected(sodium_base64_encoded_len(bytes.size(), variant), '\0');
      sodium_bin2base64(expected.data(), expected.size(), bytes.data(), bytes.size(), variant);
      // sodium_base64_encoded_len counts the closing NUL (5 for one padded byte), so it is dropped
      // before the comparison.
      expected.pop_back();
      const std::string text = encode_base64(bytes, form);
      ASSERT_EQ(text, expected) << n;
      EXPECT_EQ(decode_base64(text, form), bytes) << text;
    }
    // 151 is odd, so 256 successive n give 256 different bytes (7, 158, 53, ...). The append comes
    // after the checks, so lengths 0 to 299 are covered, the empty input first.
    bytes.push_back(static_cast<std::uint8_t>(n * 151 + 7));
  }
}

// In Zh== the h is 33, binary 100001: its top two bits complete the byte and the other four must
// be zero, or Zh== and Zg== would both mean "f". Z=== is refused because one symbol holds six
// bits, too few for a byte.
TEST(Base64, StrictDecodingRefusesOtherForms) {
  struct Case {
    const char* text;
    Base64 form;
  } cases[] = {
      {"Zg", Base64::standard},            // padding missing
      {"Zg==", Base64::standard_unpadded},  // padding present
      {"Zm9v\n", Base64::standard},         // white space
      {"-_-_", Base64::standard},           // the other alphabet
      {"+/+/", Base64::url_safe},
      {"Zh==", Base64::standard},           // unused bits set
      {"Z===", Base64::standard},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text, c.form), std::nullopt) << c.text;
}

TEST(Base64, EveryByteOutsideTheFormsAlphabetIsRefused) {
  // Each of the 256 byte values stands first and third in a whole group; only
  // the form's 64 symbols may decode, and a symbol decodes to its own value.
  constexpr std::string_view first_62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    Base64 form;
    std::string_view last_two;
  } cases[] = {
      {Base64::standard, "+/"},
      {Base64::standard_unpadded, "+/"},
      {Base64::url_safe, "-_"},
      {Base64::url_safe_unpadded, "-_"},
  };
  for (const auto& c : cases) {
    const std::string alphabet = std::string(first_62) + std::string(c.last_two);
    for (int value = 0; value < 256; ++value) {
      const char byte = static_cast<char>(value);
      const auto index = alphabet.find(byte);
      // The braces make a one-character string even for byte 0. A is symbol 0, so only the byte
      // under test adds bits to the group.
      for (const std::string& text : {std::string{byte} + "AAA", "AA" + std::string{byte} + "A"}) {
        const auto decoded = decode_base64(text, c.form);
        if (index == std::string::npos) {
          EXPECT_EQ(decoded, std::nullopt) << "byte " << value << " in " << c.last_two << " form " << int(c.form);
          continue;
        }
        ASSERT_TRUE(decoded) << "byte " << value;
        // The first symbol fills bits 18 to 23 of the 24-bit group, the third bits 6 to 11. For B,
        // index 1, that gives the bytes 04 00 00 and 00 00 40. When the byte is A, the index is 0
        // and either shift will do.
        const std::uint32_t group = text[0] == byte ? index << 18 : index << 6;
        EXPECT_EQ(*decoded, (std::vector<std::uint8_t>{std::uint8_t(group >> 16), std::uint8_t(group >> 8),
                                                       std::uint8_t(group)}))
            << "byte " << value;
      }
    }
  }
  // The literal is split because \xff0 would be read as one hex escape. It puts a bad byte second
  // in a three-symbol text, a place the loop does not reach.
  EXPECT_EQ(decode_base64("0\xff" "0", Base64::standard_unpadded), std::nullopt);
}

// The number of pads need not fit the length: Zg, Zg= and Zg===== all give "f", and a lone = gives
// no bytes.
TEST(Base64Url, DropsEveryTrailingPadAndDecodesTheRest) {
  struct Case {
    const char* text;
    std::string_view bytes;
  } cases[] = {
      {"", ""},
      {"=", ""},
      {"Zg", "f"},
      {"Zg=", "f"},
      {"Zg==", "f"},
      {"Zg=====", "f"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYmFy==", "foobar"},
      {"-_-_", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64url(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.refusal->message();
    EXPECT_EQ(decoded.bytes, bytes_of(c.bytes)) << c.text;
  }
}

// Trailing pads are dropped before the length is counted, so Z== has length 1. In Zm9v=\n the
// newline keeps the = from being trailing, which makes it the first bad symbol, at offset 4. In
// Zm9 the 9 is 61, binary 111101, and its low two bits belong to no byte, so they have to be zero.
TEST(Base64Url, RefusalsNameTheirKindAndOffset) {
  using Kind = Base64UrlRefusal::Kind;
  struct Case {
    const char* text;
    Base64UrlRefusal refusal;
    const char* message;
  } cases[] = {
      {"Zm9v+mFy", {.kind = Kind::invalid_symbol, .offset = 4, .symbol = '+'}, "Invalid symbol 43, offset 4."},
      {"Zm/v", {.kind = Kind::invalid_symbol, .offset = 2, .symbol = '/'}, "Invalid symbol 47, offset 2."},
      {"Zm9v ", {.kind = Kind::invalid_symbol, .offset = 4, .symbol = ' '}, "Invalid symbol 32, offset 4."},
      {"Zm9v\n", {.kind = Kind::invalid_symbol, .offset = 4, .symbol = '\n'}, "Invalid symbol 10, offset 4."},
      {"Zg==Zg", {.kind = Kind::invalid_symbol, .offset = 2, .symbol = '='}, "Invalid symbol 61, offset 2."},
      {"Zm9v=\n", {.kind = Kind::invalid_symbol, .offset = 4, .symbol = '='}, "Invalid symbol 61, offset 4."},
      {"\xc3\xa9", {.kind = Kind::invalid_symbol, .offset = 0, .symbol = 0xc3}, "Invalid symbol 195, offset 0."},
      // An invalid symbol is found before a bad length.
      {"Zm9v+", {.kind = Kind::invalid_symbol, .offset = 4, .symbol = '+'}, "Invalid symbol 43, offset 4."},
      {"Zm9vY", {.kind = Kind::invalid_length, .length = 5}, "Invalid input length: 5"},
      {"Z==", {.kind = Kind::invalid_length, .length = 1}, "Invalid input length: 1"},
      {"Zh", {.kind = Kind::invalid_last_symbol, .offset = 1, .symbol = 'h'}, "Invalid last symbol 104, offset 1."},
      {"Zm9", {.kind = Kind::invalid_last_symbol, .offset = 2, .symbol = '9'}, "Invalid last symbol 57, offset 2."},
      {"Zm9vYmB=", {.kind = Kind::invalid_last_symbol, .offset = 6, .symbol = 'B'},
       "Invalid last symbol 66, offset 6."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64url(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded.refusal, c.refusal) << c.text;
    EXPECT_EQ(decoded.refusal->message(), c.message);
    // The move may empty decoded, so its refusal is compared first.
    const auto result = std::move(decoded).into_result();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = encode_base64url(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    const auto decoded = decode_base64url(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(decoded.bytes, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
  // 32 bytes are ten groups of three and two bytes over, 40 + 3 symbols; 64 bytes are 21 groups
  // and one over, 84 + 2.
  EXPECT_EQ(encode_base64url(std::vector<std::uint8_t>(32, 0xab)).size(), 43u);
  EXPECT_EQ(encode_base64url(std::vector<std::uint8_t>(64, 0xcd)).size(), 86u);
}

}  // namespace
}  // namespace zelto
