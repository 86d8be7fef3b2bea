/*
 * Checks the reading and writing of C++ records whose JSON form is described by constexpr `fields`
 * tables. The sample types come first, then their tables, which the readers and writers look up by
 * type. A list of cases runs through four read paths: JSON text, a parsed Value, a parsed document
 * as buffered content, and appending to a list. Each path turns its outcome into one string, the
 * record's compact JSON or the error message, so a single comparison covers success and failure.
 * Later tests pin the written text, top-level types, positions inside a larger document and name
 * lookup.
 */
#include "base/src/json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json {
namespace records {

// A nested record with an array form of two members.
struct Part {
  std::string id;
  // The table gives this member no rule, so the plain behaviour of an optional applies: a missing
  // size reads as empty and an empty one is left out on writing. This holds in array form too,
  // where ["p"] reads as {"id":"p"}.
  std::optional<std::uint32_t> size;
};

// One member of every kind the toolkit reads.
struct Sample {
  std::string name;
  // The initializer and the table's default differ: a Sample built in C++ starts at 0, while one
  // read from JSON without `count` gets 7.
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  std::int64_t delta = 0;
  double ratio = 0;
  bool active = false;
  Part part;
  // An object may leave the note out, yet the array form must hold an element at this place, null
  // if there is no note: seven elements fail with `invalid length 7`, and eight with a null last
  // succeed.
  std::optional<std::string> note;
  std::vector<std::string> tags;
  // A missing `extra` and an explicit null both end as a null Value, which is written as null.
  Value extra;
  // The keys are data, not field names, so a repeat is no duplicate fault: b:1, a:2, b:3 reads as
  // a:2, b:3, with the last value kept.
  std::map<std::string, std::uint32_t> limits;
  std::optional<std::uint16_t> port;
};

// A three-variant union: one without members, two with.
struct Empty {};
struct Circle {
  double radius = 0;
};
struct Rect {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Part> parts;
};
using Shape = std::variant<Empty, Circle, Rect>;

// A record that carries another record's members in its own object.
enum class ChatKind { direct, group };
struct Meta {
  std::string id;
  ChatKind kind = ChatKind::direct;
  std::optional<std::string> title;
  bool pinned = false;
};
struct Doc {
  std::uint32_t unread = 0;
  Meta meta;
  // Null and a missing member both read as no shape, and no shape is left out on writing.
  std::optional<Shape> shape;
};

// A union whose variant holds another union: read as buffered content.
struct Put {
  Shape shape;
};
// Like Empty, this type has no `fields` table: a variant without members needs just its tag, which
// the union's table supplies.
struct Clear {};
struct Rename {
  std::string to;
  // The tag, `to` and the members of Meta share one object. A variant with an embedded record has
  // no array form, so ["rename","x"] fails as a sequence.
  Meta meta;
};
using Op = std::variant<Put, Clear, Rename>;

// A member with a codec of its own, a string default, and a record without
// members.
struct Blob {
  std::vector<std::uint8_t> digest;
  std::string label;
};
struct Ping {};

using PartResult = Result<Part>;

}  // namespace records

// The order of the field calls is the order of members on writing and of elements in array form,
// so ["b",2] reads as id b and size 2.
template <>
inline constexpr auto fields<records::Part> =
    record("Part", field("id", &records::Part::id), field("size", &records::Part::size));

// An entry's place here is its element index in array form, from `name` at 0 to `port` at 11, so
// moving one changes both the written text and what an array means. The rules act at different
// times: defaulted and default_to fill in a member that is missing on reading, while
// null_when_absent and the omit_ rules decide what an empty one looks like on writing.
template <>
inline constexpr auto fields<records::Sample> = record("Sample",
    field("name", &records::Sample::name),
    field("count", &records::Sample::count, default_to(7u)),
    field("total", &records::Sample::total),
    field("delta", &records::Sample::delta),
    field("ratio", &records::Sample::ratio),
    field("active", &records::Sample::active),
    field("part", &records::Sample::part),
    field("note", &records::Sample::note, null_when_absent, required_in_array),
    field("tags", &records::Sample::tags, defaulted, omit_when_empty),
    field("extra", &records::Sample::extra, defaulted),
    field("limits", &records::Sample::limits, defaulted),
    field("port", &records::Sample::port, omit_when_absent));

template <>
inline constexpr auto fields<records::Circle> = record("Circle", field("radius", &records::Circle::radius));
// The two rules on `parts` belong together: an empty list is left out on writing, and a missing
// one reads as empty, so the shorter text still reads back.
template <>
inline constexpr auto fields<records::Rect> = record("Rect",
    field("width", &records::Rect::width),
    field("height", &records::Rect::height),
    field("parts", &records::Rect::parts, defaulted, omit_when_empty));
// The alternatives name no type, so they pair with those of the std::variant by position and must
// stay in its order. The first string is the tag in JSON, case included; the second appears in
// messages such as `struct variant Shape::Circle`. Buffered content also takes the position as a
// tag: {"kind":1,"radius":2} is a circle there, while text and Value input refuse the 1.
template <>
inline constexpr auto fields<records::Shape> = tagged<records::Shape>("Shape", "kind",
    alternative("empty", "Empty"), alternative("circle", "Circle"), alternative("rect", "Rect"));

// Names match by case, so `Group` is an unknown variant, and a number is refused in place of a
// name in all read modes.
template <>
inline constexpr auto fields<records::ChatKind> = enumeration("ChatKind",
    choice(records::ChatKind::direct, "direct"), choice(records::ChatKind::group, "group"));
// Given just an `id`, reading fills in direct, no title and not pinned. Writing that back gives
// the id, the kind and a null title; `pinned` is the one member left out at its default.
template <>
inline constexpr auto fields<records::Meta> = record("Meta",
    field("id", &records::Meta::id),
    field("kind", &records::Meta::kind, defaulted),
    field("title", &records::Meta::title, null_when_absent),
    field("pinned", &records::Meta::pinned, defaulted, omit_when_false));
// The embedded record has no key of its own but takes one place, which puts `shape` at 2. On
// writing, its members stand between `unread` and `shape`. Doc's own members are checked first:
// {"id":5,"unread":"x"} reports the bad `unread` although `id` comes earlier in the text.
template <>
inline constexpr auto fields<records::Doc> = record("Doc",
    field("unread", &records::Doc::unread),
    embed(&records::Doc::meta),
    field("shape", &records::Doc::shape));

template <>
inline constexpr auto fields<records::Put> = record("Put", field("shape", &records::Put::shape));
template <>
inline constexpr auto fields<records::Rename> =
    record("Rename", field("to", &records::Rename::to), embed(&records::Rename::meta));
// Because `put` holds a Shape, the inner tag may be a position even in text input:
// {"op":"put","shape":{"kind":2,"height":2,"width":1}} gives a rect in every mode, while {"op":1}
// at the outer level is refused in text.
template <>
inline constexpr auto fields<records::Op> = tagged<records::Op>("Op", "op",
    alternative("put", "Put"), alternative("clear", "Clear"), alternative("rename", "Rename"));

// Lower-case hex text of bytes.
struct HexBytes {
  // Both the wrong type message and the bad text message quote this, so [0] and "0g" are refused
  // with the same closing words.
  static constexpr std::string_view expected = "hex digits";
  // Capital letters give -1 too, so `FF` is refused where `ff` is read.
  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Bytes are added at the end of `out`, which is not cleared here, and those decoded before a bad
  // pair remain in it: `00ff0g` leaves 0 and 255 behind when the fault is reported.
  static bool read(Reader& r, const Input& in, std::vector<std::uint8_t>& out) {
    if (!in.is_string()) return r.invalid_type(in, expected);
    const std::string_view text = in.as_string();
    // The length has to be settled before the loop, which reads text[i + 1]: with an odd length
    // the last step would reach past the view.
    if (text.size() % 2 != 0) return r.invalid_value(in, expected);
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = digit(text[i]), low = digit(text[i + 1]);
      if (high < 0 || low < 0) return r.invalid_value(in, expected);
      // Two digits of at most 15 give at most 15 * 16 + 15 = 255, so the cast loses nothing; `0a`
      // is 0 * 16 + 10 = 10.
      out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
  }
  // Shared by write and to_value, so that JSON text and the value tree hold the same string for
  // the same bytes.
  static std::string text(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
  }
  static void write(Writer& w, const std::vector<std::uint8_t>& bytes) { w.write_string(text(bytes)); }
  static Value to_value(const std::vector<std::uint8_t>& bytes) { return Value(text(bytes)); }
};

// `digest` goes through HexBytes instead of being read as a list of numbers, which is why [0] is
// an invalid type for it. A missing label becomes `none`.
template <>
inline constexpr auto fields<records::Blob> = record("Blob",
    field("digest", &records::Blob::digest, with_codec<HexBytes>),
    field("label", &records::Blob::label, default_to("none")));
// There are no member pointers to deduce the record type from, so it has to be named. An object
// may still carry unknown members, but an array must be empty.
template <>
inline constexpr auto fields<records::Ping> = record<records::Ping>("Ping");

namespace {

using namespace records;

// Stands for the C++ type in the case table, since a template argument cannot be stored there;
// `read` maps it back.
enum class Type { sample, shape, doc, result, op, blob, ping };

// One input and what each read mode makes of it: the record written back as
// compact text (when it starts with `{`), or the exact error. `value` and
// `content` are given where they differ from `text`; by default Value input
// gives the text error without its position, and content gives the same as
// text.
struct Case {
  Type type;
  std::string_view input;
  std::string_view text;
  // An empty view means not given. Value input often differs where a key repeats, as the tree
  // keeps one entry for a key: two `id` members are a duplicate in text, but from a Value the
  // second one is read.
  std::string_view value = {};
  // The real differences are of two kinds: a union tag given as a number, which content takes as
  // the variant's position, and an array with extra elements, whose message gives its length
  // instead of `trailing characters`.
  std::string_view content = {};
};

// A Sample with every member present, in any order.
constexpr std::string_view full_sample =
    R"({"port":8080,"limits":{"b":2,"a":1},"extra":{"z":[1,null],"a":true},"tags":["x","y"],)"
    R"("note":"hi","part":{"size":3,"id":"p"},"active":true,"ratio":0.5,"delta":-5,)"
    R"("total":18446744073709551615,"count":4294967295,"name":"n"})";
// Members come out in table order whatever the order of the input, and the keys inside `extra` and
// `limits` come out sorted: z, a becomes a, z.
constexpr std::string_view full_sample_compact =
    R"({"name":"n","count":4294967295,"total":18446744073709551615,"delta":-5,"ratio":0.5,)"
    R"("active":true,"part":{"id":"p","size":3},"note":"hi","tags":["x","y"],)"
    R"("extra":{"a":true,"z":[1,null]},"limits":{"a":1,"b":2},"port":8080})";

// The members that every Sample case below needs, after which each case adds
// or replaces one.
#define SAMPLE_BASE R"("name":"n","total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"})"
// What SAMPLE_BASE alone reads to: count takes its default of 7, note and extra become null,
// limits is an empty map, and tags and port are left out. Cases whose additions change nothing
// share this text.
constexpr std::string_view base_compact =
    R"({"name":"n","count":7,"total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"},)"
    R"("note":null,"extra":null,"limits":{}})";

// Positions in the messages follow a pattern. A wrong value is marked at its last character: in
// {"name":5} the 5 is column 9. A missing member is marked at the closing brace, column 12 in
// {"Name":"n"}, and a repeat at the closing quote of the second key. An array that is too short
// reports the index of the first required element it lacks, so ["n"] gives length 2, not 1: count
// at index 1 is filled by its default and total at index 2 is missing.
const Case cases[] = {
    // Objects: declaration order on writing, defaults, unknown members.
    {Type::sample, full_sample, full_sample_compact},
    {Type::sample, "{" SAMPLE_BASE "}", base_compact},
    {Type::sample, R"({"x":{"deep":[1,{"a":null}]},)" SAMPLE_BASE R"(,"x":5,"x":"again"})", base_compact},
    {Type::sample, R"({"\u006eame":"n","total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"}})",
     base_compact},
    {Type::sample, R"({"Name":"n"})", "missing field `name` at line 1 column 12"},
    {Type::sample, "{}", "missing field `name` at line 1 column 2"},
    {Type::sample, R"({"name":"n","ratio":1,"active":true})", "missing field `total` at line 1 column 36"},
    {Type::sample, R"({"name":"a",)" SAMPLE_BASE "}", "duplicate field `name` at line 1 column 18",
     R"({"name":"n","count":7,"total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"},)"
     R"("note":null,"extra":null,"limits":{}})"},
    // A repeat of the field that declaration order expects next.
    {Type::sample, R"({"count":1,"name":"n","count":2})", "duplicate field `count` at line 1 column 29",
     "missing field `total`"},
    {Type::sample, R"({"note":null,)" SAMPLE_BASE R"(,"note":"x"})", "duplicate field `note` at line 1 column 95",
     R"({"name":"n","count":7,"total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"},)"
     R"("note":"x","extra":null,"limits":{}})"},
    // Null: absent for optional members and kept for any; refused elsewhere.
    {Type::sample, "{" SAMPLE_BASE R"(,"port":null,"note":null,"extra":null})", base_compact},
    {Type::sample, R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
    {Type::sample, "{" SAMPLE_BASE R"(,"tags":null})",
     "invalid type: null, expected a sequence at line 1 column 88"},
    {Type::sample, "{" SAMPLE_BASE R"(,"count":null})", "invalid type: null, expected u32 at line 1 column 89"},
    // Numbers: integer literals in range only; f64 takes any number.
    {Type::sample, "{" SAMPLE_BASE R"(,"count":3.0})",
     "invalid type: floating point `3.0`, expected u32 at line 1 column 88"},
    {Type::sample, "{" SAMPLE_BASE R"(,"count":3e0})",
     "invalid type: floating point `3.0`, expected u32 at line 1 column 88"},
    {Type::sample, "{" SAMPLE_BASE R"(,"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 87"},
    {Type::sample, "{" SAMPLE_BASE R"(,"count":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 95"},
    {Type::sample, R"({"total":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 29"},
    {Type::sample, R"({"delta":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
    {Type::sample, R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
    {Type::sample, R"({"name":"n","total":1,"delta":-9223372036854775808,"ratio":3,"active":false,"part":["p"]})",
     R"({"name":"n","count":7,"total":1,"delta":-9223372036854775808,"ratio":3.0,"active":false,)"
     R"("part":{"id":"p"},"note":null,"extra":null,"limits":{}})"},
    {Type::sample, R"({"ratio":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 12"},
    {Type::sample, R"({"active":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
    {Type::sample, R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
    {Type::sample, R"({"name":"a\"\n\u00e9"})",
     "missing field `total` at line 1 column 22"},
    {Type::sample, R"({"name":["a"]})", "invalid type: sequence, expected a string at line 1 column 13"},
    {Type::sample, R"({"name":{"a":1}})", "invalid type: map, expected a string at line 1 column 15"},
    {Type::sample, R"({"name":"x","active":null,"ratio":true})",
     "invalid type: null, expected a boolean at line 1 column 25"},
    {Type::sample, R"({"ratio":true})", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
    // Lists, maps and nested records.
    {Type::sample, R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
    {Type::sample, "{" SAMPLE_BASE R"(,"limits":{"b":1,"a":2,"b":3}})",
     R"({"name":"n","count":7,"total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p"},)"
     R"("note":null,"extra":null,"limits":{"a":2,"b":3}})"},
    {Type::sample, R"({"limits":{"a":"x"}})", "invalid type: string \"x\", expected u32 at line 1 column 18"},
    {Type::sample, R"({"limits":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
    {Type::sample, R"({"part":"x"})", "invalid type: string \"x\", expected struct Part at line 1 column 11"},
    {Type::sample, R"({"part":{"id":"p","size":-3}})",
     "invalid value: integer `-3`, expected u32 at line 1 column 27"},
    {Type::sample, R"({"part":[]})", "invalid length 0, expected struct Part with 2 elements at line 1 column 10"},
    {Type::sample, R"({"part":["p",1,2]})", "trailing characters at line 1 column 16",
     "invalid length 3, expected fewer elements in array",
     "invalid length 3, expected 2 elements in sequence at line 1 column 16"},
    {Type::sample, "5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
    {Type::sample, R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
    {Type::sample, "\n  {\n  \"name\": 5 }", "invalid type: integer `5`, expected a string at line 3 column 11"},
    // Array form.
    {Type::sample, R"(["n",4,1,-1,0.5,true,["p",2],"hi",["t"],{"b":[]},{"k":1},80])",
     R"({"name":"n","count":4,"total":1,"delta":-1,"ratio":0.5,"active":true,"part":{"id":"p","size":2},)"
     R"("note":"hi","tags":["t"],"extra":{"b":[]},"limits":{"k":1},"port":80})"},
    {Type::sample, R"(["n",7,1,-1,0.5,true,["p"],null])", base_compact},
    {Type::sample, R"(["n",7,1,-1,0.5,true,["p"]])",
     "invalid length 7, expected struct Sample with 12 elements at line 1 column 27"},
    {Type::sample, R"(["n"])", "invalid length 2, expected struct Sample with 12 elements at line 1 column 5"},
    {Type::sample, R"([])", "invalid length 0, expected struct Sample with 12 elements at line 1 column 2"},
    {Type::sample, R"(["n",7,1,-1,0.5,true,["p"],null,[],null,{},1,"extra"])",
     "trailing characters at line 1 column 46", "invalid length 13, expected fewer elements in array",
     "invalid length 13, expected 12 elements in sequence at line 1 column 46"},
    {Type::sample, R"(["n",7.5])", "invalid type: floating point `7.5`, expected u32 at line 1 column 8"},
    // Syntax faults of the whole text come before any record fault.
    {Type::sample, R"({"name":5,})", "trailing comma at line 1 column 11"},
    {Type::sample, R"({"name":5} x)", "trailing characters at line 1 column 12"},
    {Type::sample, R"({"name":5)", "EOF while parsing an object at line 1 column 10"},

    // Tagged union: the tag anywhere in an object, first in an array.
    {Type::shape, R"({"kind":"empty"})", R"({"kind":"empty"})"},
    {Type::shape, R"({"x":1,"kind":"empty","y":[1,2]})", R"({"kind":"empty"})"},
    {Type::shape, R"({"radius":2,"kind":"circle"})", R"({"kind":"circle","radius":2.0})"},
    {Type::shape, R"({"kind":"Circle","radius":2})",
     "unknown variant `Circle`, expected one of `empty`, `circle`, `rect` at line 1 column 16"},
    {Type::shape, R"({"radius":1})", "missing field `kind` at line 1 column 12"},
    {Type::shape, R"([])", "missing field `kind` at line 1 column 2"},
    {Type::shape, R"({"kind":"circle","radius":1,"kind":"circle"})", "duplicate field `kind` at line 1 column 34",
     R"({"kind":"circle","radius":1.0})"},
    {Type::shape, R"({"kind":"nope","kind":5})",
     "unknown variant `nope`, expected one of `empty`, `circle`, `rect` at line 1 column 14",
     "invalid type: integer `5`, expected variant identifier",
     "unknown variant `nope`, expected one of `empty`, `circle`, `rect` at line 1 column 14"},
    {Type::shape, R"({"radius":"x","kind":"circle","kind":1})", "duplicate field `kind` at line 1 column 36",
     "invalid type: integer `1`, expected variant identifier"},
    {Type::shape, R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9", {},
     "invalid value: integer `5`, expected variant index 0 <= i < 3 at line 1 column 9"},
    {Type::shape, R"({"kind":1,"radius":2})",
     "invalid type: integer `1`, expected variant identifier at line 1 column 9", {},
     R"({"kind":"circle","radius":2.0})"},
    {Type::shape, R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
    {Type::shape, R"([2,1,2])", "invalid type: integer `2`, expected variant identifier at line 1 column 2", {},
     R"({"kind":"rect","width":1,"height":2})"},
    {Type::shape, R"([null])", "invalid type: null, expected variant identifier at line 1 column 5"},
    {Type::shape, R"({"kind":"circle"})", "missing field `radius` at line 1 column 17"},
    {Type::shape, R"({"kind":"circle","radius":null})", "invalid type: null, expected f64 at line 1 column 30"},
    {Type::shape, R"("circle")",
     "invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
    {Type::shape, R"(["circle"])",
     "invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 column 10"},
    {Type::shape, R"(["circle",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 13"},
    {Type::shape, R"(["empty",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
    {Type::shape, R"(["empty"])", R"({"kind":"empty"})"},
    {Type::shape, R"(["rect",1,2])", R"({"kind":"rect","width":1,"height":2})"},
    {Type::shape, R"(["rect"])",
     "invalid length 0, expected struct variant Shape::Rect with 3 elements at line 1 column 8"},
    {Type::shape, R"({"kind":"rect","width":1,"height":2,"parts":[["a",1,2]]})",
     "invalid length 3, expected 2 elements in sequence at line 1 column 53"},
    {Type::shape, R"({"kind":"rect","width":-1,"height":2})",
     "invalid value: integer `-1`, expected u32 at line 1 column 25"},
    {Type::shape, R"({"kind":"rect","width":1,"width":2,"height":1})", "duplicate field `width` at line 1 column 32",
     R"({"kind":"rect","width":2,"height":1})"},
    {Type::shape, R"({"kind":"rect","height":1,"parts":[{"id":"a"}],"width":3})",
     R"({"kind":"rect","width":3,"height":1,"parts":[{"id":"a"}]})"},

    // Embedding: own members as met, the embedded record's after the object.
    {Type::doc, R"({"id":"c","unread":2})", R"({"unread":2,"id":"c","kind":"direct","title":null})"},
    {Type::doc, R"({"pinned":true,"zz":1,"title":"t","kind":"group","unread":0,"id":"c","zz":[2]})",
     R"({"unread":0,"id":"c","kind":"group","title":"t","pinned":true})"},
    {Type::doc, R"({"unread":2})", "missing field `id` at line 1 column 12"},
    {Type::doc, R"({"id":"c"})", "missing field `unread` at line 1 column 10"},
    {Type::doc, R"({"id":"c","id":"d","unread":1})", "duplicate field `id` at line 1 column 14",
     R"({"unread":1,"id":"d","kind":"direct","title":null})"},
    {Type::doc, R"({"unread":1,"id":"c","unread":2})", "duplicate field `unread` at line 1 column 29",
     R"({"unread":2,"id":"c","kind":"direct","title":null})"},
    {Type::doc, R"({"id":5,"unread":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 20"},
    {Type::doc, R"({"id":5,"unread":1})", "invalid type: integer `5`, expected a string at line 1 column 7"},
    {Type::doc, R"({"unread":1,"id":"c","pinned":null})",
     "invalid type: null, expected a boolean at line 1 column 34"},
    {Type::doc, R"({"unread":1,"id":"c","kind":"Group"})",
     "unknown variant `Group`, expected `direct` or `group` at line 1 column 35"},
    {Type::doc, R"({"unread":1,"id":"c","kind":1})",
     "invalid type: integer `1`, expected enum ChatKind at line 1 column 29"},
    {Type::doc, R"([1,"c"])", "invalid type: sequence, expected struct Doc at line 1 column 7"},
    {Type::doc, R"({"unread":1,"id":"c","shape":{"kind":"circle","radius":1}})",
     R"({"unread":1,"id":"c","kind":"direct","title":null,"shape":{"kind":"circle","radius":1.0}})"},
    {Type::doc, R"({"unread":1,"id":"c","shape":null})", R"({"unread":1,"id":"c","kind":"direct","title":null})"},

    // Results.
    {Type::result, R"({"Ok":{"id":"p"}})", R"({"Ok":{"id":"p"}})"},
    {Type::result, R"({"Ok":["p",1]})", R"({"Ok":{"id":"p","size":1}})"},
    {Type::result, R"({"Err":"bad \"x\""})", R"({"Err":"bad \"x\""})"},
    {Type::result, R"({"ok":{}})", "unknown variant `ok`, expected `Ok` or `Err` at line 1 column 5"},
    {Type::result, R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
    {Type::result, R"({"Ok":{"id":"p"},"Err":"x"})",
     "invalid value: map, expected map with a single key at line 1 column 27"},
    {Type::result, R"({"Ok":{"id":"p"},"Ok":{"id":"q"}})",
     "invalid value: map, expected map with a single key at line 1 column 33", R"({"Ok":{"id":"q"}})"},
    {Type::result, R"({"Err":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
    {Type::result, R"({"Err":null})", "invalid type: null, expected a string at line 1 column 11"},
    {Type::result, R"("Ok")", "invalid type: string \"Ok\", expected enum Result at line 1 column 4"},
    {Type::result, R"(["Ok",{"id":"p"}])", "invalid type: sequence, expected enum Result at line 1 column 17"},
    {Type::result, R"({"Ok":{}})", "missing field `id` at line 1 column 8"},

    // A union inside a variant is read as buffered content, whatever the input.
    {Type::op, R"({"shape":{"kind":2,"height":2,"width":1},"op":"put"})",
     R"({"op":"put","shape":{"kind":"rect","width":1,"height":2}})"},
    {Type::op, R"(["put",[1,0.5]])", R"({"op":"put","shape":{"kind":"circle","radius":0.5}})"},
    {Type::op, R"({"op":"put","shape":{"kind":3}})",
     "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 29"},
    {Type::op, R"({"op":"put","shape":{"kind":"circle","radius":1,"x":[1]}})",
     R"({"op":"put","shape":{"kind":"circle","radius":1.0}})"},
    {Type::op, R"({"op":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 7", {},
     R"({"op":"clear"})"},
    {Type::op, R"({"op":"clear","shape":5})", R"({"op":"clear"})"},
    {Type::op, R"({"id":"c","to":"x","op":"rename","kind":"group"})",
     R"({"op":"rename","to":"x","id":"c","kind":"group","title":null})"},
    {Type::op, R"({"op":"rename","to":"x"})", "missing field `id` at line 1 column 24"},
    {Type::op, R"(["rename","x"])", "invalid type: sequence, expected struct variant Op::Rename at line 1 column 14"},

    // A codec of the record's own, a string default, a record without members.
    {Type::blob, R"({"digest":"00ff0a"})", R"({"digest":"00ff0a","label":"none"})"},
    {Type::blob, R"(["", "x"])", R"({"digest":"","label":"x"})"},
    {Type::blob, R"({"digest":"0g"})", "invalid value: string \"0g\", expected hex digits at line 1 column 14"},
    {Type::blob, R"({"digest":[0]})", "invalid type: sequence, expected hex digits at line 1 column 13"},
    {Type::ping, R"({"x":1})", R"({})"},
    {Type::ping, R"([])", R"({})"},
    {Type::ping, R"([1])", "trailing characters at line 1 column 2", "invalid length 1, expected fewer elements in array",
     "invalid length 1, expected 0 elements in sequence at line 1 column 2"},
    {Type::ping, R"(null)", "invalid type: null, expected struct Ping at line 1 column 4"},
};

#undef SAMPLE_BASE

// For the types read here a success begins with `{` and an error message does not; the write-back
// test relies on this to tell them apart.
std::string outcome_text(const auto& result) {
  if (!result.ok()) return result.error().message();
  return to_json(result.value());
}

template <class T>
std::string read_text(std::string_view input) {
  return outcome_text(from_json<T>(input));
}
template <class T>
std::string read_value(std::string_view input) {
  // A syntax fault is returned as parse words it, position included. Later faults come from the
  // tree, so their messages name no line or column.
  auto value = parse(input);
  if (!value.ok()) return value.error().message();
  return outcome_text(from_value<T>(*value));
}
template <class T>
std::string read_content(std::string_view input) {
  // The document keeps positions and repeated keys, so a duplicate member is found here as in text
  // mode. It stays in scope until the outcome has become a string.
  auto document = parse_document(input);
  if (!document.ok()) return document.error().message();
  return outcome_text(from_content<T>(document->root()));
}

// Onto a list that holds one record already, through one document that
// every case parses into again: a fault leaves the list as it was.
template <class T>
std::string read_appended(std::string_view input) {
  // Being static in a template, there is one document for each T, kept across calls. Anything left
  // over from an earlier case would show up in a later outcome.
  static Document document;
  std::vector<T> list;
  // The list starts with one record so that a fault which emptied it, or left a half-read record
  // behind, would change its size.
  list.push_back(detail::blank<T>());
  Status appended = append_from_json(list, input, document);
  if (!appended.ok()) {
    // This is EXPECT, not ASSERT, because a fatal gtest assertion returns without a value and does
    // not compile in a function that returns a string.
    EXPECT_EQ(list.size(), 1u);
    return appended.error().message();
  }
  // With two records in the list, back() below is the one just read and not the blank one.
  EXPECT_EQ(list.size(), 2u);
  return to_json(list.back());
}

// `text` and `appended` both start from the raw text; they differ in where the record lands, in a
// result or in a list the caller owns.
enum class Mode { text, value, content, appended };

template <class T>
std::string read_as(Mode mode, std::string_view input) {
  switch (mode) {
    case Mode::text:
      return read_text<T>(input);
    case Mode::value:
      return read_value<T>(input);
    case Mode::content:
      return read_content<T>(input);
    case Mode::appended:
      return read_appended<T>(input);
  }
  // Not reached for the four enumerators. Leaving out a default label lets a compiler warn when a
  // new Mode has no case.
  return {};
}

// The step from a run-time Type to a template argument. A further record type needs an enumerator
// and a case here, or its cases would come back as an empty string.
std::string read(Type type, Mode mode, std::string_view input) {
  switch (type) {
    case Type::sample:
      return read_as<Sample>(mode, input);
    case Type::shape:
      return read_as<Shape>(mode, input);
    case Type::doc:
      return read_as<Doc>(mode, input);
    case Type::result:
      return read_as<PartResult>(mode, input);
    case Type::op:
      return read_as<Op>(mode, input);
    case Type::blob:
      return read_as<Blob>(mode, input);
    case Type::ping:
      return read_as<Ping>(mode, input);
  }
  return {};
}

std::string without_position(std::string_view text) {
  // rfind takes the last match, because a message can quote input that holds the same words
  // earlier. Text without a position, such as a record written back, is returned whole.
  const auto at = text.rfind(" at line ");
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

TEST(RecordRead, CasesInEveryMode) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsed without any record type, to tell faults of the JSON itself from faults of the record.
    const bool syntax_fault = !parse(c.input).ok();
    const std::string text = std::string(c.text);
    // A value text given in the case wins. Otherwise a syntax fault keeps its position, since
    // parse reports it in this mode also, and a record fault loses it: {"unread":2} read as a Doc
    // expects just "missing field `id`".
    const std::string value =
        !c.value.empty() ? std::string(c.value) : syntax_fault ? text : without_position(text);
    // Nothing is trimmed here, since reading through a document gives the same positions as
    // reading the text.
    const std::string content = !c.content.empty() ? std::string(c.content) : text;
    EXPECT_EQ(read(c.type, Mode::text, c.input), text) << "text";
    EXPECT_EQ(read(c.type, Mode::value, c.input), value) << "value";
    EXPECT_EQ(read(c.type, Mode::content, c.input), content) << "content";
    // Appending is held to the text outcome in full, including `trailing characters` for arrays
    // with extra elements.
    EXPECT_EQ(read(c.type, Mode::appended, c.input), text) << "appended";
  }
}

TEST(RecordRead, ReadRecordsWriteBackToTheSameRecord) {
  // Every successful read, written compact and read again, gives the same
  // text: the writers only produce what the readers accept.
  for (const Case& c : cases) {
    // Skips the cases that expect an error in text mode, even where Value or content input
    // succeeds.
    if (c.text.empty() || c.text.front() != '{') continue;
    SCOPED_TRACE(c.input);
    // The expected text is also the input, so it must come back unchanged: a default that was
    // written out, such as count 7, reads as itself.
    EXPECT_EQ(read(c.type, Mode::text, c.text), c.text);
  }
}

// Sets all twelve members, several of them at an edge: the largest u64, the smallest i64, a float
// big enough for exponent form, and a string with a non-ASCII letter and a newline.
Sample full() {
  Sample s;
  s.name = "né\n";
  s.count = 4;
  s.total = 18446744073709551615u;
  // The literal 9223372036854775808 does not fit in a signed 64-bit integer, and the minus sign
  // would apply only after it, so the smallest value is built by subtraction.
  s.delta = -9223372036854775807 - 1;
  s.ratio = 1e16;
  s.active = true;
  s.part = {"p", 3};
  s.note = "hi";
  // A list keeps its order, so b must still come before a in the output, while the map and object
  // keys that are given unsorted below come out sorted.
  s.tags = {"b", "a"};
  s.extra = Value(Object{{"z", Value(Array{Value(1), Value()})}, {"a", Value(true)}});
  s.limits = {{"b", 2}, {"a", 1}};
  s.port = 8080;
  return s;
}

// The three texts carry the same data but differ in layout and key order, so each is pinned in
// full; a change to number or string formatting shows up in all of them.
TEST(RecordWrite, GoldenCompactPrettyAndValue) {
  const Sample s = full();
  EXPECT_EQ(to_json(s),
            R"({"name":"né\n","count":4,"total":18446744073709551615,"delta":-9223372036854775808,)"
            R"("ratio":1e+16,"active":true,"part":{"id":"p","size":3},"note":"hi","tags":["b","a"],)"
            R"("extra":{"a":true,"z":[1,null]},"limits":{"a":1,"b":2},"port":8080})");
  EXPECT_EQ(to_json_pretty(s),
            "{\n"
            "  \"name\": \"n\u00e9\\n\",\n"
            "  \"count\": 4,\n"
            "  \"total\": 18446744073709551615,\n"
            "  \"delta\": -9223372036854775808,\n"
            "  \"ratio\": 1e+16,\n"
            "  \"active\": true,\n"
            "  \"part\": {\n"
            "    \"id\": \"p\",\n"
            "    \"size\": 3\n"
            "  },\n"
            "  \"note\": \"hi\",\n"
            "  \"tags\": [\n"
            "    \"b\",\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"extra\": {\n"
            "    \"a\": true,\n"
            "    \"z\": [\n"
            "      1,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"limits\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"port\": 8080\n"
            "}");
  // The value tree lists keys in byte order, not in declaration order.
  EXPECT_EQ(write_compact(to_value(s)),
            R"({"active":true,"count":4,"delta":-9223372036854775808,"extra":{"a":true,"z":[1,null]},)"
            R"("limits":{"a":1,"b":2},"name":"né\n","note":"hi","part":{"id":"p","size":3},)"
            R"("port":8080,"ratio":1e+16,"tags":["b","a"],"total":18446744073709551615})");
  // Both read back to the same record.
  EXPECT_EQ(to_json(from_json<Sample>(to_json_pretty(s)).value()), to_json(s));
  // Records are compared through their JSON because Sample defines no equality. The 64-bit limits
  // in `total` and `delta` must pass through the value tree without loss.
  EXPECT_EQ(to_json(from_value<Sample>(to_value(s)).value()), to_json(s));
}

TEST(RecordWrite, WriteRulesLeaveOutOrWriteNull) {
  // This record is not read from JSON, so the table's defaults play no part and count is written
  // as 0, not 7.
  Sample s;
  s.name = "";
  // JSON has no NaN. The null goes one way: reading null into an f64 is an invalid type, so this
  // record would not read back.
  s.ratio = std::numeric_limits<double>::quiet_NaN();
  // Absent note is null, absent port left out, empty tags left out, the
  // empty map and null `any` written; a NaN float is written as null.
  EXPECT_EQ(to_json(s),
            R"({"name":"","count":0,"total":0,"delta":0,"ratio":null,"active":false,"part":{"id":""},)"
            R"("note":null,"extra":null,"limits":{}})");
  // The tag is written even though the variant has no members, as reading needs it to choose the
  // alternative.
  EXPECT_EQ(to_json(Shape{Empty{}}), R"({"kind":"empty"})");
  EXPECT_EQ(to_json_pretty(Shape{Empty{}}), "{\n  \"kind\": \"empty\"\n}");
  // The empty parts list is left out by its rule. In the tree the tag is sorted in among the
  // members, while the direct writer puts it first.
  EXPECT_EQ(write_compact(to_value(Shape{Rect{1, 2, {}}})), R"({"height":2,"kind":"rect","width":1})");
  // Embedded members join the outer object in the value tree too, and the absent shape leaves no
  // key.
  EXPECT_EQ(write_compact(to_value(Doc{3, {"c", ChatKind::group, {}, true}, {}})),
            R"({"id":"c","kind":"group","pinned":true,"title":null,"unread":3})");
  // The error and its context become one string, with the outer context first.
  EXPECT_EQ(to_json(PartResult(fail(Error("inner").context("outer")))), R"({"Err":"outer: inner"})");
}

TEST(RecordWrite, EmbedsInHandOrderedWriters) {
  std::string out;
  Writer w(out, Writer::Style::pretty);
  w.begin_object();
  w.key("first").write_unsigned(1);
  w.key("part");
  // The record is written at the writer's current place, after a key here and as an array element
  // below, and takes over the depth found there: `id` is indented by four spaces under `part` and
  // by six under `parts`.
  write_json(w, Part{"p", {}});
  w.key("parts").begin_array();
  write_json(w, Part{"q", 2});
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n  \"first\": 1,\n  \"part\": {\n    \"id\": \"p\"\n  },\n  \"parts\": [\n    {\n"
            "      \"id\": \"q\",\n      \"size\": 2\n    }\n  ]\n}");
  std::string compact = "x=";
  // Adds to the end of the string and keeps the `x=` already there.
  append_json(compact, Part{"p", 1});
  EXPECT_EQ(compact, R"(x={"id":"p","size":1})");
}

TEST(RecordRead, ListsOptionalsAndScalarsAtTheTop) {
  // The form is chosen for each element, so an object and an array can stand side by side in one
  // list.
  EXPECT_EQ(to_json(from_json<std::vector<Part>>(R"([{"id":"a"},["b",2]])").value()),
            R"([{"id":"a"},{"id":"b","size":2}])");
  // Column 14 is the closing brace of the second element, so the position shows which one is at
  // fault.
  EXPECT_EQ(from_json<std::vector<Part>>(R"([{"id":"a"},{}])").error().message(),
            "missing field `id` at line 1 column 14");
  EXPECT_EQ(from_json<std::vector<Part>>("null").error().message(),
            "invalid type: null, expected a sequence at line 1 column 4");
  // Null gives an empty optional at the top level, where a list refuses it as an invalid type.
  EXPECT_FALSE(from_json<std::optional<Part>>("null").value().has_value());
  EXPECT_EQ(from_json<std::optional<Part>>(R"({"id":"a"})").value()->id, "a");
  // The largest u16 still reads; the case table shows 65536 being refused for `port`.
  EXPECT_EQ(from_json<std::uint16_t>("65535").value(), 65535);
  EXPECT_EQ(from_value<std::string>(Value(5)).error().message(), "invalid type: integer `5`, expected a string");
  // Objects compare by content, so the order of keys in the input makes no difference.
  EXPECT_EQ(from_json<Value>(R"({"b":1,"a":[]})").value(), parse(R"({"a":[],"b":1})").value());
  // A read error is the project's Error and holds the message only.
  const Error error = from_json<Part>("{}").error();
  EXPECT_EQ(error.message(), "missing field `id` at line 1 column 2");
  EXPECT_TRUE(error.causes().empty());
}

TEST(RecordRead, NodesOfALargerDocumentKeepTheirPositions) {
  const std::string text = "[\n  {\"id\": 1}\n]";
  auto document = parse_document(text);
  ASSERT_TRUE(document.ok());
  const Node element = *document->root().elements().begin();
  EXPECT_EQ(from_node<Part>(element).error().message(), "invalid type: integer `1`, expected a string at line 2 column 10");
  // A Value read as content takes a number as the tag: 1 is the position of Circle and 2.5 its
  // radius. from_value would refuse the same 1.
  EXPECT_EQ(from_content<Shape>(Value(Array{Value(1), Value(2.5)})).value().index(), 1u);
}

// These checks run at compile time, so a change in table order that breaks them stops the build
// and not just a test run.
TEST(RecordTable, MatchFieldIsThePositionOrSkip) {
  static_assert(match_field<Sample>("name") == 0);
  static_assert(match_field<Sample>("port") == 11);
  // Case counts in names, which is why {"Name":"n"} fails with a missing `name` and is not read as
  // one.
  static_assert(!match_field<Sample>("Name"));
  // Embedded members are the embedded record's own.
  static_assert(match_field<Doc>("shape") == 2);
  // The lookup in Doc does not see into the embedded record: `id` is no match there and is found
  // through Meta's own table, where it stands at 0.
  static_assert(!match_field<Doc>("id"));
  static_assert(match_field<Meta>("id") == 0);
}

}  // namespace
}  // namespace zelto::json
