// Strings are scanned, checked and written many bytes at a time (blocks of
// 64 and 16, whole-string UTF-8 checks): each piece of text that can trip a
// scanner is put at every offset across those blocks and against the end of
// the text, and what comes out is held against byte-by-byte references.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/document.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/utf8.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {
namespace {

using namespace std::string_literals;

// The reference check: one sequence at a time.
bool valid_by_sequence(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    utf8::Sequence sequence = utf8::check_sequence(p, end);
    if (sequence.length == 0) return false;
    p += sequence.length;
  }
  return true;
}

// The reference writer: U+FFFD for ill-formed bytes, then byte by byte.
std::string reference_literal(std::string_view text) {
  std::string repaired;
  append_repaired_utf8(repaired, text);
  std::string out = "\"";
  for (char c : repaired) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Pieces of a string's raw text: what they decode to, or the fault they
// make and the offset in the piece where it is reported.
struct Piece {
  std::string raw;
  std::string decoded;
  std::string fault = "";
  std::size_t fault_offset = 0;
};

const std::vector<Piece>& pieces() {
  static const std::vector<Piece> all = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\\\\\\"", "\\\""},
      {"\\/\\b\\f\\n\\r\\t", "/\b\f\n\r\t"},
      {"\\u0000\\u001F", "\0\x1F"s},
      {"\\u00e9\\u20AC", "é€"},
      {"\\ud83d\\ude00", "😀"},
      {"é日😀\x7F", "é日😀\x7F"},
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
      {"\\x", "", "invalid escape", 1},
      {"\\u12G4", "", "invalid escape", 4},
      {"\\ud800x", "", "lone leading surrogate in hex escape", 6},
      {"\\ud800\\u0041", "", "lone leading surrogate in hex escape", 11},
      {"\\udc00", "", "lone leading surrogate in hex escape", 5},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\n", "", "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\x80", "", "invalid unicode code point", 0},
      {"\xC3(", "", "invalid unicode code point", 1},
      {"\xC0\xAF", "", "invalid unicode code point", 0},
      {"\xE0\x80\xAF", "", "invalid unicode code point", 1},
      {"\xED\xA0\x80", "", "invalid unicode code point", 1},
      {"\xF4\x90\x80\x80", "", "invalid unicode code point", 1},
      {"\xF5\x80\x80\x80", "", "invalid unicode code point", 0},
      {"\xE2\x82\\n", "", "invalid unicode code point", 2},
      {"\xF0\x9F\x98\"", "", "invalid unicode code point", 3},
      // The first fault in text order is the one reported.
      {"\xFF\\x", "", "invalid unicode code point", 0},
      {"\\x\xFF", "", "invalid escape", 1},
      {"\\n\x01\xFF", "", "control character (\\u0000-\\u001F) found while parsing a string", 2},
  };
  return all;
}

std::string column_error(const std::string& message, std::size_t offset) {
  return message + " at line 1 column " + std::to_string(offset + 1);
}

// Every piece at every offset 0..150 of a string of plain bytes, with 0 to
// 200 bytes of it after the piece (so the piece falls in whole blocks and in
// the short tail alike), as a value and as a key.
TEST(StringScan, DecodesAndRefusesEveryPieceAtEveryOffset) {
  Document reused;
  for (const Piece& piece : pieces()) {
    for (std::size_t before = 0; before <= 150; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 20, 64, 130, 200}) {
        const std::string head(before, 'a');
        const std::string tail(after, 'z');
        const std::string raw = head + piece.raw + tail;
        const std::string expected = head + piece.decoded + tail;
        for (bool as_key : {false, true}) {
          const std::string prefix = as_key ? "{\"" : "[\"";
          const std::string text = prefix + raw + (as_key ? "\":0}" : "\"]");
          auto value = parse(text);
          Status document = parse_document(text, reused);
          const std::string where = piece.raw + " after " + std::to_string(before) + (as_key ? " as a key" : "");
          if (!piece.fault.empty()) {
            const std::string error = column_error(piece.fault, prefix.size() + before + piece.fault_offset);
            ASSERT_FALSE(value.ok()) << where;
            EXPECT_EQ(value.error().message(), error) << where;
            ASSERT_FALSE(document.ok()) << where;
            EXPECT_EQ(document.error().message(), error) << where;
            continue;
          }
          ASSERT_TRUE(value.ok()) << where << ": " << value.error().message();
          ASSERT_TRUE(document.ok()) << where << ": " << document.error().message();
          if (as_key) {
            ASSERT_TRUE(value->find(expected) != nullptr) << where;
            EXPECT_EQ((*reused.root().members().begin()).name(), expected) << where;
          } else {
            EXPECT_EQ(value->as_array()[0].as_string(), expected) << where;
            EXPECT_EQ((*reused.root().elements().begin()).as_string(), expected) << where;
          }
        }
      }
    }
  }
}

// A string that the text ends in: unterminated, or ending in a backslash
// at each offset (across a 64-byte block's last byte too).
TEST(StringScan, RefusesAStringCutOffAtEveryOffset) {
  for (std::size_t before = 0; before <= 150; ++before) {
    const std::string head = "\"" + std::string(before, 'a');
    for (const std::string& rest : {""s, "\\"s, "\\u12"s, "\\ud800"s, "é"s, "\\\""s}) {
      const std::string text = head + rest;
      auto value = parse(text);
      ASSERT_FALSE(value.ok()) << before << rest;
      EXPECT_EQ(value.error().message(), column_error("EOF while parsing a string", text.size())) << before << rest;
    }
    auto cut = parse(head + "\xE2\x82");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message(), column_error("invalid unicode code point", head.size() + 2));
  }
}

// The writer against the reference, for every piece of raw bytes (valid or
// not) at every offset, and a stored string read back as written.
TEST(StringScan, WritesEveryPieceAtEveryOffsetAsTheReference) {
  const std::vector<std::string> texts = {
      "\"",   "\\",         "\n\t\r\b\f", "\x01\x1F\x7F", "é日😀",       "\x80",         "\xC3(",
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xF0\x9F\x98", "\xFF\xFE", std::string(64, '"'),
      std::string(40, '\x02')};
  for (const std::string& piece : texts) {
    for (std::size_t before = 0; before <= 150; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 17, 80, 130, 200}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
        std::string out = "[";  // a buffer that already holds text
        write_json_string(out, text);
        ASSERT_EQ(out, "[" + reference_literal(text)) << piece << " after " << before;
        if (valid_by_sequence(text)) {
          auto back = parse(out.substr(1));
          ASSERT_TRUE(back.ok()) << back.error().message();
          EXPECT_EQ(back->as_string(), text);
        }
      }
    }
  }
}

// Runs of backslashes at every offset across the blocks of the scan: an odd
// run escapes the byte after it (a quote that then ends nothing, or a
// letter), an even one leaves the quote after it to end the string.
TEST(StringScan, ReadsRunsOfBackslashesAcrossBlockEdges) {
  for (std::size_t before = 0; before <= 200; ++before) {
    const std::string head(before, 'a');
    for (std::size_t run = 1; run <= 6; ++run) {
      for (std::size_t after : {0, 1, 63, 64, 65, 127, 128, 200}) {
        const std::string tail(after, 'z');
        const std::string backslashes(run, '\\');
        const std::string kept(run / 2, '\\');
        struct Case {
          std::string text;
          std::vector<std::string> strings;
        };
        std::vector<Case> cases;
        if (run % 2 == 1) {
          cases.push_back({"[\"" + head + backslashes + "\"" + tail + "\"]", {head + kept + "\"" + tail}});
          cases.push_back({"[\"" + head + backslashes + "n" + tail + "\"]", {head + kept + "\n" + tail}});
        } else {
          cases.push_back({"[\"" + head + backslashes + "\",\"" + tail + "\"]", {head + kept, tail}});
        }
        for (const Case& c : cases) {
          const std::string where = std::to_string(run) + " after " + std::to_string(before) + ", " +
                                    std::to_string(after) + " more";
          auto value = parse(c.text);
          ASSERT_TRUE(value.ok()) << where << ": " << value.error().message();
          Document document;
          ASSERT_TRUE(parse_document(c.text, document).ok()) << where;
          ASSERT_EQ(value->as_array().size(), c.strings.size()) << where;
          std::size_t i = 0;
          for (Node element : document.root().elements()) {
            EXPECT_EQ(value->as_array()[i].as_string(), c.strings[i]) << where;
            EXPECT_EQ(element.as_string(), c.strings[i]) << where;
            ++i;
          }
        }
      }
    }
  }
}

// Random texts of runs of every length between the bytes a string's
// scanners stop at, written as the reference writes them and read back;
// and the same texts with each character written either as itself or as
// \u escapes (surrogate pairs above U+FFFF), read back.
TEST(StringScan, ReadsAndWritesRandomRunsBetweenEscapes) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1F", "/", "é", "日", "😀", "\x7F"};
  std::mt19937_64 random(2114);
  // The \u escape of each code point of valid UTF-8 text.
  auto escaped_code_points = [](std::string_view text, std::mt19937_64& random) {
    std::string out;
    const char* hex = "0123456789abcdef";
    auto escape = [&](std::uint32_t unit) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
      auto lead = static_cast<unsigned char>(text[i]);
      std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      std::uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (random() % 2 == 0 && cp != '"' && cp != '\\' && cp >= 0x20) {
        out.append(text, i, length);
      } else if (cp >= 0x10000) {
        escape(0xD800 + ((cp - 0x10000) >> 10));
        escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        escape(cp);
      }
      i += length;
    }
    return out;
  };
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    const std::size_t parts = random() % 40;
    for (std::size_t i = 0; i < parts; ++i) {
      text.append(random() % 80, static_cast<char>('a' + random() % 26));
      text += specials[random() % specials.size()];
    }
    text.append(random() % 80, 'z');
    const std::string literal = reference_literal(text);
    std::string written = "[";
    write_json_string(written, text);
    ASSERT_EQ(written, "[" + literal) << round;
    for (const std::string& form : {literal, "\"" + escaped_code_points(text, random) + "\""}) {
      for (std::size_t after : {0, 200}) {
        const std::string json = "[" + form + "," + std::string(after, ' ') + "0]";
        auto value = parse(json);
        ASSERT_TRUE(value.ok()) << round << ": " << value.error().message();
        ASSERT_TRUE(value->as_array()[0].as_string() == text) << round << " " << form;
        Document document;
        ASSERT_TRUE(parse_document(json, document).ok()) << round;
        ASSERT_TRUE((*document.root().elements().begin()).as_string() == text) << round;
      }
    }
  }
}

// The masks a block's scanners work from, in the form built for AVX2 and the
// plain one, against a byte-by-byte reference: every byte value at every
// place of a block, then random blocks of the bytes they look for.
TEST(StringScan, BlockMasksOfEveryFormAgree) {
  auto check = [](const std::string& block, const std::string& where) {
    utf8::BlockMasks expected;
    for (std::size_t i = 0; i < 64; ++i) {
      auto c = static_cast<unsigned char>(block[i]);
      expected.quote |= static_cast<std::uint64_t>(c == '"') << i;
      expected.backslash |= static_cast<std::uint64_t>(c == '\\') << i;
      expected.control |= static_cast<std::uint64_t>(c < 0x20) << i;
    }
    std::vector<utf8::BlockMasks> forms = {utf8::block_masks(block.data())};
#if defined(__x86_64__)
    if (utf8::has_avx2()) forms.push_back(utf8::block_masks_avx2(block.data()));
#endif
    for (const utf8::BlockMasks& masks : forms) {
      ASSERT_EQ(masks.quote, expected.quote) << where;
      ASSERT_EQ(masks.backslash, expected.backslash) << where;
      ASSERT_EQ(masks.control, expected.control) << where;
    }
  };
  for (std::size_t at = 0; at < 64; ++at) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::string block(64, 'a');
      block[at] = static_cast<char>(byte);
      check(block, std::to_string(byte) + " at " + std::to_string(at));
    }
  }
  const std::string bytes = "\"\\\x00\x01\x1F\x20\x7F\x80\xDC\xFF" "a"s;
  std::mt19937_64 random(64);
  for (int round = 0; round < 20'000; ++round) {
    std::string block(64, 'a');
    for (char& c : block) c = bytes[random() % bytes.size()];
    check(block, "round " + std::to_string(round));
  }
}

// The block check against the sequence walk on random texts made of the
// bytes where the two could differ, of every length up to 200.
TEST(StringScan, BlockUtf8CheckAgreesWithTheSequenceWalk) {
  const std::vector<std::string> parts = {"a",    "\x7F", "\x80", "\xBF", "\xC2", "\xC0", "\xDF", "\xE0", "\xA0",
                                          "\xED", "\x9F", "\xEF", "\xF0", "\x90", "\xF4", "\x8F", "\xF5", "\xFF",
                                          "é",    "日",   "😀",   "\xEF\xBF\xBD"};
  std::mt19937_64 random(114);
  std::size_t valid = 0;
  for (int round = 0; round < 200'000; ++round) {
    std::string text(random() % 100, 'x');
    const std::size_t pieces = random() % 12;
    for (std::size_t i = 0; i < pieces; ++i) text += parts[random() % parts.size()];
    text += std::string(random() % 100, 'y');
    const bool expected = valid_by_sequence(text);
    valid += expected;
    ASSERT_EQ(utf8::is_valid(text.data(), text.data() + text.size()), expected) << round;
    ASSERT_EQ(is_valid_utf8(text), expected) << round;
  }
  // Both outcomes were seen often.
  EXPECT_GT(valid, 10'000u);
  EXPECT_LT(valid, 190'000u);
  // Every two-byte pair, at each place around a block's edge.
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      for (std::size_t before : {0, 30, 31, 62, 63}) {
        std::string text = std::string(before, 'a') + static_cast<char>(first) + static_cast<char>(second) + "bc";
        ASSERT_EQ(utf8::is_valid(text.data(), text.data() + text.size()), valid_by_sequence(text))
            << first << " " << second << " after " << before;
      }
    }
  }
}

// Strings of megabytes, of escapes and of non-ASCII text, read and written
// back whole.
TEST(StringScan, ReadsAndWritesHugeStrings) {
  std::string mixed;
  while (mixed.size() < (8u << 20)) mixed += "line\n\"quoted\" back\\slash tab\t é 日本語 😀 ctrl\x01 ";
  for (const std::string& text : {mixed, std::string(8u << 20, '\\'), std::string(3u << 20, '\n')}) {
    const std::string literal = reference_literal(text);
    auto value = parse(literal);
    ASSERT_TRUE(value.ok()) << value.error().message();
    ASSERT_EQ(value->as_string().size(), text.size());
    EXPECT_TRUE(value->as_string() == text);
    EXPECT_TRUE(write_compact(*value) == literal);
  }
}

// Thousands of escapes, some of them surrogate pairs, then each piece: a
// fault after them is reported where it is, and text after them decoded.
TEST(StringScan, DecodesAndRefusesPiecesAfterThousandsOfEscapes) {
  for (std::size_t count : {4095, 4096, 4097, 10000}) {
    std::string raw, decoded;
    for (std::size_t i = 0; i < count; ++i) {
      raw += i % 3 == 0 ? "\\ud83d\\ude00" : "\\n";
      decoded += i % 3 == 0 ? "😀" : "\n";
    }
    for (const Piece& piece : pieces()) {
      const std::string text = "\"" + raw + piece.raw + "\"";
      auto value = parse(text);
      Document document;
      Status parsed = parse_document(text, document);
      if (!piece.fault.empty()) {
        ASSERT_FALSE(value.ok()) << count << piece.raw;
        const std::string error = column_error(piece.fault, 1 + raw.size() + piece.fault_offset);
        EXPECT_EQ(value.error().message(), error) << count << piece.raw;
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().message(), error) << count << piece.raw;
        continue;
      }
      ASSERT_TRUE(value.ok()) << count << piece.raw << ": " << value.error().message();
      EXPECT_TRUE(value->as_string() == decoded + piece.decoded) << count << piece.raw;
      ASSERT_TRUE(parsed.ok());
      EXPECT_TRUE(document.root().as_string() == decoded + piece.decoded) << count << piece.raw;
    }
  }
}

// The compact text in pieces is the compact text, cut between tokens.
TEST(StringScan, WritesCompactTextInPieces) {
  std::string nested = "{\"deep\":";
  for (int i = 0; i < 100; ++i) nested += "[";
  nested += "\"a\\nb\",1.5,-3,null,true";
  for (int i = 0; i < 100; ++i) nested += "]";
  nested += ",\"big\":\"" + std::string(5000, 'x') + "\",\"list\":[" + std::string("{},[],\"\",0,") + "7]}";
  auto value = parse(nested);
  ASSERT_TRUE(value.ok()) << value.error().message();
  const std::string whole = write_compact(*value);
  for (std::size_t chunk : {1u, 7u, 64u, 4096u, 1u << 20}) {
    std::vector<std::string> taken;
    std::string buffer = "left over";
    write_compact_chunks(*value, buffer, {chunk, [&](std::string_view piece) { taken.emplace_back(piece); }});
    std::string joined;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (i + 1 < taken.size()) {
        EXPECT_GE(taken[i].size(), chunk);
      }
      EXPECT_FALSE(taken[i].empty());
      joined += taken[i];
    }
    EXPECT_EQ(joined, whole) << chunk;
  }
}

}  // namespace
}  // namespace zelto::json
