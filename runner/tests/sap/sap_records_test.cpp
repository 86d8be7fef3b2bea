// sap/state.json's records: golden bytes, the reader's faults, the value form.
#include "runner/src/sap/sap_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"

namespace zelto::sap {
namespace {

// Checks that the stored SAP state is written as exact bytes, read back to equal records, and
// refused with exact messages when the text is wrong. The two builders here supply the sample
// records: this one fills just the basic text fields, and populated() adds a second connection
// that uses the optional ones. Reader cases splice small fragments into a fixed connection text,
// so that one member at a time is on trial. Python's JSON printer serves as an outside check of
// the layout.
Connection bare_connection() {
  Connection c;
  c.id = "s1";
  c.customer = "acme";
  c.sid = "PRD";
  c.host = "sap.acme";
  c.address = "10.0.0.5";
  c.sysnr = "00";
  c.client = "100";
  c.lang = "EN";
  return c;
}

Stored populated() {
  Stored stored;
  stored.email = "a@b.c";
  stored.organization = Organization{"o1", "Acme"};
  stored.machine_id = "m1";
  stored.bridge = Bridge{"https://relay.test", "sig", "box"};
  stored.bridge_paired = true;
  stored.connections.push_back(bare_connection());
  Connection second = bare_connection();
  second.id = "s2";
  second.role = "dev";
  second.http_port = 8000;
  second.https_port = 44300;
  second.sap_user = "DEV";
  second.connected = true;
  // Keys out of order and the number 2.50 are deliberate input for the golden text, where the keys
  // are sorted and the number is written as 2.5.
  second.result = json::parse(R"({"z":1,"a":[3,2.50],"m":{"y":false,"b":null}})").value();
  second.organization_id = "o1";
  stored.connections.push_back(second);
  return stored;
}

TEST(SapRecords, EmptyStoredGoldenBytes) {
  // Missing values are written as null instead of being left out, the empty list stays on one
  // line, and no newline follows the last brace.
  EXPECT_EQ(write_stored_json(Stored{}),
            "{\n  \"email\": null,\n  \"organization\": null,\n  \"machineId\": null,\n  \"bridge\": null,\n"
            "  \"bridgePaired\": false,\n  \"connections\": []\n}");
}

TEST(SapRecords, PopulatedStoredGoldenBytesAndRoundTrip) {
  // The records' own fields keep a fixed order that is not alphabetical, while the keys inside
  // result are sorted, as that is a free JSON value.
  const std::string expected = R"({
  "email": "a@b.c",
  "organization": {
    "id": "o1",
    "name": "Acme"
  },
  "machineId": "m1",
  "bridge": {
    "url": "https://relay.test",
    "sign": "sig",
    "box": "box"
  },
  "bridgePaired": true,
  "connections": [
    {
      "id": "s1",
      "customer": "acme",
      "sid": "PRD",
      "host": "sap.acme",
      "address": "10.0.0.5",
      "sysnr": "00",
      "client": "100",
      "lang": "EN",
      "role": "",
      "httpPort": null,
      "httpsPort": null,
      "sapUser": null,
      "connected": false,
      "result": null,
      "organizationId": "",
      "setUpHere": false
    },
    {
      "id": "s2",
      "customer": "acme",
      "sid": "PRD",
      "host": "sap.acme",
      "address": "10.0.0.5",
      "sysnr": "00",
      "client": "100",
      "lang": "EN",
      "role": "dev",
      "httpPort": 8000,
      "httpsPort": 44300,
      "sapUser": "DEV",
      "connected": true,
      "result": {
        "a": [
          3,
          2.5
        ],
        "m": {
          "b": null,
          "y": false
        },
        "z": 1
      },
      "organizationId": "o1",
      "setUpHere": false
    }
  ]
})";
  const Stored stored = populated();
  EXPECT_EQ(write_stored_json(stored), expected);
  const Result<Stored> back = read_stored_json(expected);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Equality of the whole record shows that no field is lost or changed on the way through the
  // text.
  EXPECT_EQ(*back, stored);
}

// A Stored text whose one connection has `members` after the fixed ones.
std::string with_connection(const std::string& members) {
  // The members text must be empty or begin with a comma, as it follows the last fixed member
  // directly. The fixed part is 131 characters long, and the error columns in the reader table
  // depend on that.
  return R"({"connections":[{"id":"s","customer":"c","sid":"S","host":"h","address":"a","sysnr":"00","client":"1","lang":"EN","connected":false)" +
         members + "}]}";
}

TEST(SapRecords, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Records may also be arrays, with values taken by position. This one has 14 of the 16 elements
  // and leaves out the last two, organizationId and setUpHere, which have defaults.
  const std::string row14 = R"(["s","c","S","h","a","00","1","EN","r",null,null,null,false,null])";
  // Columns count from 1 and mostly point at the last character read. For port 65536, 131 fixed
  // characters plus the 17 of the added member give column 148; the duplicate is reported at the
  // end of the second key, column 21. In a fourth bridge element the opening quote, column 24, is
  // already too much. Arrays of 8 and 9 both report length 9, because a missing ninth value, role,
  // is filled in and the tenth, httpPort, is then the first one lacking.
  const Case cases[] = {
      {"no connections", "{}", "missing field `connections` at line 1 column 2"},
      {"empty connections", R"({"connections":[]})", ""},
      {"bridgePaired null", R"({"connections":[],"bridgePaired":null})",
       "invalid type: null, expected a boolean at line 1 column 37"},
      {"email null", R"({"email":null,"connections":[]})", ""},
      {"port 65535", with_connection(R"(,"httpPort":65535)"), ""},
      {"port 65536", with_connection(R"(,"httpPort":65536)"),
       "invalid value: integer `65536`, expected u16 at line 1 column 148"},
      {"port -1", with_connection(R"(,"httpPort":-1)"),
       "invalid value: integer `-1`, expected u16 at line 1 column 145"},
      {"port fraction", with_connection(R"(,"httpPort":8000.5)"),
       "invalid type: floating point `8000.5`, expected u16 at line 1 column 149"},
      {"port string", with_connection(R"(,"httpPort":"8000")"),
       "invalid type: string \"8000\", expected u16 at line 1 column 149"},
      {"unknown keys", R"({"MachineId":"x","connections":[],"reach":{"a":[1]}})", ""},
      {"duplicate", R"({"email":null,"email":null,"connections":[]})", "duplicate field `email` at line 1 column 21"},
      {"bridge of 3", R"({"bridge":["u","s","b"],"connections":[]})", ""},
      {"bridge of 2", R"({"bridge":["u","s"],"connections":[]})",
       "invalid length 2, expected struct Bridge with 3 elements at line 1 column 19"},
      {"bridge of 4", R"({"bridge":["u","s","b","x"],"connections":[]})", "trailing characters at line 1 column 24"},
      {"connection of 14", R"({"connections":[)" + row14 + "]}", ""},
      {"connection of 8", R"({"connections":[["s","c","S","h","a","00","1","EN"]]})",
       "invalid length 9, expected struct Connection with 16 elements at line 1 column 51"},
      {"connection of 9", R"({"connections":[["s","c","S","h","a","00","1","EN","r"]]})",
       "invalid length 9, expected struct Connection with 16 elements at line 1 column 55"},
      {"record not an object", "3", "invalid type: integer `3`, expected struct Stored at line 1 column 1"},
      {"trailing text", R"({"connections":[]} x)", "trailing characters at line 1 column 20"},
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const Result<Stored> read = read_stored_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
    }
  }
}

TEST(SapRecords, ReadValues) {
  const Stored unknown = read_stored_json(R"({"MachineId":"x","connections":[]})").value();
  // Keys are matched by exact case, so "MachineId" is an unknown key and is skipped without an
  // error.
  EXPECT_FALSE(unknown.machine_id);
  EXPECT_FALSE(unknown.bridge_paired);

  const Stored fourteen =
      read_stored_json(R"({"connections":[["s","c","S","h","a","00","1","EN","r",1,2,"U",true,{}]]})").value();
  ASSERT_EQ(fourteen.connections.size(), 1u);
  // The two elements missing from the array take their defaults, here an empty organization id.
  EXPECT_EQ(fourteen.connections[0].organization_id, "");
  EXPECT_EQ(fourteen.connections[0].http_port, 1);
  EXPECT_EQ(fourteen.connections[0].result, json::Value(json::Object{}));

  struct ResultCase {
    const char* member;
    std::optional<std::string> kept;  // compact text of the kept value
  };
  // A null result reads the same as a missing one, but false and an empty object are real values
  // and must be kept.
  const ResultCase results[] = {{R"(,"result":null)", std::nullopt},
                                {R"(,"result":false)", "false"},
                                {R"(,"result":{})", "{}"},
                                {"", std::nullopt}};
  for (const ResultCase& c : results) {
    const Stored stored = read_stored_json(with_connection(c.member)).value();
    const auto& result = stored.connections.at(0).result;
    EXPECT_EQ(result.has_value(), c.kept.has_value()) << c.member;
    if (result && c.kept) {
      EXPECT_EQ(json::write_compact(*result), *c.kept) << c.member;
    }
  }
}

TEST(SapRecords, NestingLimit) {
  const auto nested = [](int levels) {
    // The outer object is level 1; `result` holds the rest.
    std::string inner(static_cast<std::size_t>(levels - 3), '[');
    // Three levels are used up by the outer object, the connections array and the connection
    // itself, so 127 levels need 124 bracket pairs here.
    inner += std::string(static_cast<std::size_t>(levels - 3), ']');
    return with_connection(R"(,"result":)" + inner);
  };
  // 127 levels are the deepest text accepted; one more is refused with an error.
  EXPECT_TRUE(read_stored_json(nested(127)).ok());
  const Result<Stored> deep = read_stored_json(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().message().starts_with("recursion limit exceeded")) << deep.error().message();
}

// python3's own pretty printer writes the same bytes, and reads them back.
TEST(SapRecords, PythonWritesTheSameText) {
  Stored stored = populated();
  // Letters outside ASCII must be written as themselves and not as escapes, which
  // ensure_ascii=False asks of Python too.
  stored.email = "\u00e9l\u00e8ve@b.c";
  // Covers empty containers inside filled ones, and a quote and a newline that have to be escaped.
  stored.connections[1].result = json::parse(R"({"z":[1,{}],"a":{"q":[]},"u":"\u00fc\"\n"})").value();
  const std::string text = write_stored_json(stored);
  // Python keeps the key order it reads, so this compares indentation, separators, escapes and
  // numbers, but not the order of the keys.
  const Result<std::string> python = testing::run_python_oracle(
      "import json, sys\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "sys.stdout.buffer.write(json.dumps(json.loads(text), indent=2, ensure_ascii=False).encode('utf-8'))\n",
      text);
  ASSERT_TRUE(python.ok()) << python.error().message();
  EXPECT_EQ(*python, text);
}

TEST(SapRecords, ConnectionValueHasAllKeysInByteOrder) {
  const json::Value value = connection_to_value(bare_connection());
  // Unlike the stored text, this form sorts the connection's own keys too. Byte order puts
  // httpPort before httpsPort, since a capital P comes before a small s. Unset values stay in as
  // null, so a reader finds all 16 keys.
  EXPECT_EQ(json::write_compact(value),
            R"({"address":"10.0.0.5","client":"100","connected":false,"customer":"acme","host":"sap.acme",)"
            R"("httpPort":null,"httpsPort":null,"id":"s1","lang":"EN","organizationId":"","result":null,)"
            R"("role":"","sapUser":null,"setUpHere":false,"sid":"PRD","sysnr":"00"})");
  EXPECT_EQ(json::write_compact(organization_to_value({"o1", "Acme"})), R"({"id":"o1","name":"Acme"})");
}

}  // namespace
}  // namespace zelto::sap
