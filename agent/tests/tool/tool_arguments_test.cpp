/*
 * Checks that parse_tool_arguments gives an object for whole, damaged and cut texts, and {} where
 * no object can be read. A table covers the fixed cases; then seeded random object texts are
 * compared with what python3 reads from them, and cut at every byte to imitate an unfinished
 * stream. Both random tests draw from generated_texts, and the comparison needs a python3 that the
 * shell can find.
 */
#include "agent/src/tool/tool_arguments.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/src/json/document.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::agent {
namespace {

// White space around the value includes Unicode kinds such as U+3000 and U+00A0. Of a repeated key
// the last value counts: b is 1, then 3, and ends as 3. Damaged text keeps what was readable: an
// unclosed string stays as far as it got, "hel", and [1 2 without comma or bracket becomes [1,2].
TEST(ParseToolArguments, TakesTheFirstValueAndKeepsOnlyObjects) {
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"", "{}"},
      {" \u3000\n\u00A0", "{}"},
      {R"({"path":"a"})", R"({"path":"a"})"},
      {"\u2028 {\"path\":\"a\"}\t\u3000", R"({"path":"a"})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      // Not an object: {} even though a value was read.
      {"[1,2]", "{}"},
      {"5", "{}"},
      {R"("text")", "{}"},
      {"null", "{}"},
      // The repairing strict parse.
      {"{\"content\":\"line 1\nline 2\"}", R"({"content":"line 1\nline 2"})"},
      // The lenient reader on the text.
      {R"({"a":1,})", R"({"a":1})"},
      {R"({"path":"a.txt","content":"hel)", R"({"content":"hel","path":"a.txt"})"},
      {R"({"a":1 "b":[1 2)", R"({"a":1,"b":[1,2]})"},
      {"{\"a\":\"x\ny", R"({"a":"x\ny"})"},
      // No value at all.
      {"tr", "{}"},
      {"<tool_call>", "{}"},
      {"-", "{}"},
  };
  for (const Case& c : cases) {
    const json::Value value = parse_tool_arguments(c.text);
    EXPECT_TRUE(value.is_object()) << ::testing::PrintToString(c.text);
    EXPECT_EQ(json::write_compact(value), c.expected) << ::testing::PrintToString(c.text);
  }
}

// Random object texts in every layout the strict grammar allows: white
// space between all tokens, escapes of every kind, repeated keys, numbers
// in all their forms.
class ObjectTextGenerator {
 public:
  // The same seed repeats the same texts, so a failure can be run again. That holds within one
  // standard library, since uniform_int_distribution may draw differently in another.
  explicit ObjectTextGenerator(unsigned seed) : random_(seed) {}

  std::string object_text() {
    std::string out;
    write_object(out, 0);
    return out;
  }

 private:
  // Gives 0 to n - 1; the distribution includes both of its bounds, hence the minus one. n must be
  // at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void space(std::string& out) {
    static const char* const spaces[] = {"", "", "", " ", "\n  ", "\t", "\r\n", "  "};
    // The 8 must equal the length of spaces. Three of the eight entries are empty, so tokens often
    // touch.
    out += spaces[pick(8)];
  }

  // Pieces with a doubled backslash put an escape into the text, the others put the character
  // itself, so é occurs in both forms. The two halves of the surrogate pair form one piece, since
  // either alone would be no valid character. Brackets and colons appear so that a reader that
  // takes them for structure inside a string is caught.
  void write_string(std::string& out) {
    static const char* const pieces[] = {
        "a", "path", "é", "😀", "\u2028", "\u3000", "\\n", "\\\"", "\\\\", "\\/", "\\t",
        "\\u00e9", "\\u0041", "\\ud83d\\ude00", "\\u001f", "\\b", " ", "x y", "{", "]", ":"};
    out += '"';
    const int count = pick(6);
    for (int i = 0; i < count; ++i) out += pieces[pick(std::size(pieces))];
    out += '"';
  }

  void write_key(std::string& out) {
    static const char* const keys[] = {"\"path\"",  "\"content\"", "\"a\"",     "\"\\u0061\"",
                                       "\"b\"",     "\"é\"",        "\"edits\"", "\"old_text\"",
                                       "\"x y\"",   "\"\"",         "\"A\""};
    out += keys[pick(std::size(keys))];
  }

  // Includes the ends of the 64-bit ranges, 2^64 - 1 and -2^63, beside negative zeros and
  // exponents.
  void write_number(std::string& out) {
    static const char* const numbers[] = {
        "0",     "-0",   "7",     "-7",   "2.50",   "1e5",    "1E+2",   "-0.0",
        "3.25e-3", "123456789", "18446744073709551615", "-9223372036854775808",
        "0.1",   "1e-7", "100.0", "5"};
    out += numbers[pick(std::size(numbers))];
  }

  void write_value(std::string& out, int depth) {
    // Below depth 3 the draw excludes kinds 6 and 7, the array and the object, so nesting must
    // end. The root is at depth 0 and the deepest container at depth 4.
    const int kind = pick(depth > 3 ? 6 : 8);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2: case 3: write_number(out); break;
      case 4: case 5: write_string(out); break;
      case 6: write_array(out, depth + 1); break;
      default: write_object(out, depth + 1); break;
    }
  }

  void write_array(std::string& out, int depth) {
    out += '[';
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      space(out);
      write_value(out, depth);
      space(out);
    }
    out += ']';
  }

  void write_object(std::string& out, int depth) {
    out += '{';
    space(out);
    const int count = pick(5);
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        out += ',';
        space(out);
      }
      write_key(out);
      space(out);
      out += ':';
      space(out);
      write_value(out, depth);
      space(out);
    }
    out += '}';
  }

  std::mt19937 random_;
};

std::vector<std::string> generated_texts(int count) {
  // Each call starts a new generator from this seed, so generated_texts(150) gives the first 150
  // texts of generated_texts(400).
  ObjectTextGenerator generator(20261215);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(generator.object_text());
  return texts;
}

// python3's json reads each text (NaN and Infinity refused) and writes it
// back compact with sorted keys; one line per text.
std::vector<std::string> python_reading(const std::vector<std::string>& texts) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("zelto-tool-arguments-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner scope closes both streams, so their contents are written out before python3 opens
    // the files.
    std::ofstream input(folder / "input", std::ios::binary);
    // A zero byte ends each text, because the texts contain line breaks of their own but no raw
    // zero byte. It also follows the last text, so the split in the script leaves one empty piece
    // at the end, which [:-1] drops.
    for (const std::string& text : texts) input << text << '\0';
    std::ofstream script(folder / "oracle.py");
    script << "import json, sys\n"
              "def refuse(name):\n"
              "    raise ValueError(name)\n"
              "data = open(sys.argv[1], 'rb').read().split(b'\\0')[:-1]\n"
              "with open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
              "    for text in data:\n"
              "        value = json.loads(text.decode('utf-8'), parse_constant=refuse)\n"
              "        out.write(json.dumps(value, ensure_ascii=False, separators=(',', ':'),\n"
              "                             sort_keys=True) + '\\n')\n";
  }
  const std::string command = "python3 " + (folder / "oracle.py").string() + " " +
                              (folder / "input").string() + " " + (folder / "output").string();
  std::vector<std::string> lines;
  // If python3 fails, lines stays empty and the caller's size check reports it.
  if (std::system(command.c_str()) == 0) {
    std::ifstream output(folder / "output", std::ios::binary);
    std::string line;
    while (std::getline(output, line)) lines.push_back(line);
  }
  std::filesystem::remove_all(folder);
  return lines;
}

TEST(ParseToolArguments, ValidObjectTextsGiveWhatPythonReads) {
  const std::vector<std::string> texts = generated_texts(400);
  const std::vector<std::string> python = python_reading(texts);
  ASSERT_EQ(python.size(), texts.size()) << "python3 failed on the generated texts";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // python3 may spell a number differently, 1e5 as 100000.0 for example. Its line is therefore
    // parsed and written again by write_compact, so both sides go through the same writer.
    Result<json::Value> expected = json::parse(python[i]);
    ASSERT_TRUE(expected.ok()) << python[i];
    EXPECT_EQ(json::write_compact(parse_tool_arguments(texts[i])), json::write_compact(*expected))
        << texts[i];
  }
}

// Every key written in the text, replaced ones included.
void collect_written_keys(const json::Node& node, std::set<std::string>& keys) {
  if (node.is_object()) {
    for (const json::Node::Member member : node.members()) {
      keys.insert(std::string(member.name()));
      collect_written_keys(member.value, keys);
    }
  } else if (node.is_array()) {
    for (const json::Node element : node.elements()) collect_written_keys(element, keys);
  }
}

void collect_keys(const json::Value& value, std::set<std::string>& keys) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) {
      keys.insert(key);
      collect_keys(member, keys);
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_keys(element, keys);
  }
}

// Every prefix, as a stream cut anywhere leaves it: an object whose keys all
// occur in the full text, never a crash.
TEST(ParseToolArguments, EveryPrefixGivesAnObjectOfKnownKeys) {
  for (const std::string& text : generated_texts(150)) {
    Result<json::Document> document = json::parse_document(text);
    ASSERT_TRUE(document.ok()) << text;
    std::set<std::string> known;
    collect_written_keys(document->root(), known);
    // Runs from the empty prefix to the whole text, both included. Cuts fall between bytes, so
    // they also split an escape or a character of several bytes.
    for (std::size_t length = 0; length <= text.size(); ++length) {
      const json::Value value = parse_tool_arguments(std::string_view(text).substr(0, length));
      ASSERT_TRUE(value.is_object());
      std::set<std::string> keys;
      collect_keys(value, keys);
      for (const std::string& key : keys) {
        // A key that is cut off must not appear: a prefix ending in {"pat may not yield the key
        // pat, which the full text does not have.
        ASSERT_TRUE(known.count(key)) << "key " << key << " from prefix " << text.substr(0, length);
      }
    }
  }
}

}  // namespace
}  // namespace zelto::agent
