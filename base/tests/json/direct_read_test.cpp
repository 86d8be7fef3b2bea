// Records read straight from a text's tokens give what the document readers
// give: the same record, or, for a text the direct reader leaves to them,
// the same fault at the same place.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/json/direct_table.hpp"

namespace zelto::json {
namespace direct {

enum class Tone { low, high };
struct Dot {
  std::string id;
  std::optional<std::uint32_t> size;
  friend bool operator==(const Dot&, const Dot&) = default;
};
struct Line {
  std::vector<Dot> dots;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Gap {
  friend bool operator==(const Gap&, const Gap&) = default;
};
using Mark = std::variant<Gap, Dot, Line>;

// A member of each kind the direct reader takes.
struct Every {
  std::string name;
  std::uint16_t port = 0;
  std::int8_t delta = 0;
  double ratio = 0;
  bool on = false;
  Tone tone = Tone::low;
  Value extra;
  // Two levels of optional leave room to tell a missing note from one given as null.
  std::optional<std::optional<std::string>> note;
  std::vector<Mark> marks;
  // The field table gives count a default of 7, not this 0, so a reader that leaves a missing
  // member untouched is told apart from one that applies the default.
  std::uint32_t count = 0;
  friend bool operator==(const Every&, const Every&) = default;
};

}  // namespace direct

// A template can be specialised only from a namespace that encloses it, so direct is closed first.
// Each specialisation must also come before the first use that would instantiate it, which is why
// the tests follow them.
template <>
inline constexpr auto fields<direct::Tone> =
    enumeration("Tone", choice(direct::Tone::low, "low"), choice(direct::Tone::high, "high"));
template <>
inline constexpr auto fields<direct::Dot> =
    record("Dot", field("id", &direct::Dot::id), field("size", &direct::Dot::size));
template <>
inline constexpr auto fields<direct::Line> = record("Line", field("dots", &direct::Line::dots));
// With no member pointer to deduce the record type from, Gap has to be named explicitly.
template <>
inline constexpr auto fields<direct::Gap> = record<direct::Gap>("Gap");
// The alternatives carry no C++ type, so they are matched to the variant by position: their order
// must stay that of Gap, Dot, Line in Mark.
template <>
inline constexpr auto fields<direct::Mark> =
    tagged<direct::Mark>("Mark", "kind", alternative("gap", "Gap"), alternative("dot", "Dot"),
                         alternative("line", "Line"));
template <>
inline constexpr auto fields<direct::Every> = record("Every",
    field("name", &direct::Every::name),
    field("port", &direct::Every::port),
    field("delta", &direct::Every::delta, defaulted),
    field("ratio", &direct::Every::ratio, defaulted),
    field("on", &direct::Every::on, defaulted),
    field("tone", &direct::Every::tone, defaulted),
    field("extra", &direct::Every::extra, defaulted),
    field("note", &direct::Every::note),
    field("marks", &direct::Every::marks, defaulted),
    field("count", &direct::Every::count, default_to(7u)));

namespace {

using direct::Every;

struct DirectCase {
  std::string_view text;
  bool direct;  // read straight from the text; else through a document
};

// Each text is read three ways: from_json gives the expected outcome, read_json_into must match it
// in record or fault text, and read_directly alone shows whether the direct path took the text. A
// false from read_directly doesn't say that the text is invalid, only that the document readers
// decide.
TEST(DirectRead, GivesWhatTheDocumentReaderGives) {
  // Several numbers sit on type limits: 65535 fits port and 65536 doesn't, -128 fits delta and
  // -129 doesn't. The integer 3 is taken for the double ratio, but 1.0 is not taken for port.
  // Unknown members such as x are passed over, and keys may repeat inside extra, while a repeated
  // name, or a mark whose kind is not its first member, is left to the document readers.
  const DirectCase cases[] = {
      {R"({"name":"n","port":1})", true},
      {R"({"name":"a\u00e9\n","port":65535,"delta":-128,"ratio":3,"on":true,"tone":"high","extra":{"b":[1,{"c":null}],"b":2,"a":-1.5},"note":"x","marks":[{"kind":"gap"},{"kind":"dot","id":"d","size":4294967295},{"kind":"line","dots":[{"id":"e"},{"id":"f","size":null}]}],"count":0})",
       true},
      {R"({"name":"n","port":1,"ratio":-9223372036854775808,"extra":18446744073709551615})", true},
      {R"({"name":"n","port":1,"extra":null,"note":null})", true},
      {R"({"name":"n","port":1,"extra":"s","marks":[]})", true},
      {R"({"port":1,"x":{"y":[{"kind":1}]},"name":"n","z":null})", true},
      {R"({"name":"n","port":65536})", false},
      {R"({"name":"n","port":-1})", false},
      {R"({"name":"n","port":1.0})", false},
      {R"({"name":"n","port":1,"delta":-129})", false},
      {R"({"name":"n","port":1,"delta":127.5})", false},
      {R"({"name":"n","port":1,"on":1})", false},
      {R"({"name":"n","port":1,"tone":"middle"})", false},
      {R"({"name":"n","port":1,"tone":0})", false},
      {R"({"name":"n","port":1,"marks":null})", false},
      {R"({"name":"n","port":1,"marks":[{"id":"d","kind":"dot"}]})", false},
      {R"({"name":"n","port":1,"marks":[{"kind":"dot","size":1}]})", false},
      {R"({"name":"n","port":1,"marks":[{"kind":"dot","id":"d","kind":"gap"}]})", false},
      {R"({"name":"n","port":1,"marks":[["dot","d"]]})", false},
      {R"({"name":"n","port":1,"marks":[{"kind":"circle"}]})", false},
      {R"({"name":"n","port":1,"marks":[{}]})", false},
      {R"({"name":"n","port":1,"name":"m"})", false},
      {R"({"name":"n"})", false},
      {R"(["n",1])", false},
      {R"({"name":"n","port":1)", false},
      {R"({"name":"n","port":1}])", false},
      {R"({"name":"n","port":1} {})", false},
      {"", false},
      {"null", false},
  };
  // Shared by all cases, so that anything left over from an earlier text, also a refused one,
  // would show up in a later result.
  Document document;
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Every> expected = from_json<Every>(c.text);
    Every read;
    const Status got = read_json_into(c.text, read, document);
    // Kept apart from read, so the direct path is checked without the fallback. Its content is
    // compared only for direct cases; after a false return nothing is assumed about it.
    Every straight;
    EXPECT_EQ(detail::read_directly(c.text, *detail::direct_ops<Every>(), &straight), c.direct);
    if (expected.ok()) {
      ASSERT_TRUE(got.ok()) << got.error().full_text();
      EXPECT_EQ(read, *expected);
      if (c.direct) {
        EXPECT_EQ(straight, *expected);
      }
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().full_text(), expected.error().full_text());
    }
  }
}

// A member with a codec of its own, or of a type the direct reader does not
// take, leaves the whole text to the document readers.
struct Hex {
  // The added 0x shows in the result that this codec ran: the text ff is read as 0xff, and writing
  // drops the two characters again. Writing needs a value of at least two characters, as substr(2)
  // throws on a shorter one.
  static bool read(Reader& r, const Input& in, std::string& out) {
    if (!in.is_string()) return r.invalid_type(in, "hex");
    out = "0x" + std::string(in.as_string());
    return true;
  }
  static void write(Writer& w, const std::string& value) { w.write_string(value.substr(2)); }
  static Value to_value(const std::string& value) { return Value(value.substr(2)); }
};
struct Coded {
  std::string hex;
  std::map<std::string, int> counts;
};

}  // namespace

template <>
inline constexpr auto fields<Coded> = record("Coded", field("hex", &Coded::hex, with_codec<Hex>),
                                             field("counts", &Coded::counts, defaulted));

namespace {

TEST(DirectRead, LeavesOtherCodecsToTheDocumentReaders) {
  // The refusal holds for the record as a whole, also when the text has only one of its two
  // members.
  for (std::string_view text : {R"({"hex":"ff"})", R"({"counts":{"a":1}})"}) {
    SCOPED_TRACE(text);
    Coded straight;
    EXPECT_FALSE(detail::read_directly(text, *detail::direct_ops<Coded>(), &straight));
  }
  Document document;
  Coded read;
  // Here the fallback succeeds. Unlike a repeated record member in the cases above, the repeated
  // map key is accepted, and its last value, 2, is kept.
  ASSERT_TRUE(read_json_into(R"({"hex":"ff","counts":{"a":1,"a":2}})", read, document).ok());
  EXPECT_EQ(read.hex, "0xff");
  EXPECT_EQ(read.counts.at("a"), 2);
}

}  // namespace
}  // namespace zelto::json
