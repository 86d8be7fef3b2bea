// Requests, responses and pairing requests: the text forms and the readers.
#include <gtest/gtest.h>

#include <string>

#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// Leaves the object open after a comma, so each use must go on with a literal that starts with a
// member and closes the brace. The compiler joins neighbouring literals, which is why this is a
// macro and not a constant.
#define REQ R"({"id":"req-1","verb":"memory.read","requested_by":"dev",)"

// Reading is checked through what is written back, so the rows also fix the one output form:
// members in record order, keys inside `body` ascending at each depth, `created_at` with a
// fraction (1 becomes 1.0). `body` is written as null when it was absent, while an absent or null
// signature is left out altogether.
TEST(RequestRecord, Reading) {
  // In the array form a missing `body` is passed over, being optional, so three elements fail at
  // position 4. Two elements fail at position 2, because `requested_by` is required. Rows with a
  // fifth column hold only a fragment of the message there, such as `invalid length 2,`.
  const TextCase cases[] = {
      {"null body", REQ R"("body":null,"created_at":1.5})", REQ R"("body":null,"created_at":1.5})"},
      {"no body", R"({"created_at":1.5,"requested_by":"dev","verb":"memory.read","id":"req-1"})",
       REQ R"("body":null,"created_at":1.5})"},
      {"signed", REQ R"("body":{"bot_id":"b"},"created_at":1.5,"signature":"sig"})",
       REQ R"("body":{"bot_id":"b"},"created_at":1.5,"signature":"sig"})"},
      {"null signature", REQ R"("body":[],"created_at":1.5,"signature":null})", REQ R"("body":[],"created_at":1.5})"},
      {"body keys ascending", REQ R"("body":{"z":{"b":1,"a":2},"a":0},"created_at":1})",
       REQ R"("body":{"a":0,"z":{"a":2,"b":1}},"created_at":1.0})"},
      {"unknown members skipped", REQ R"("reply_to":"x","created_at":1.5})", REQ R"("body":null,"created_at":1.5})"},
      {"array of six", R"(["req-1","memory.read","dev",{"n":1},1.5,"sig"])",
       REQ R"("body":{"n":1},"created_at":1.5,"signature":"sig"})"},
      {"array of five", R"(["req-1","memory.read","dev",null,1.5])", REQ R"("body":null,"created_at":1.5})"},

      // The first required position the array lacks is `created_at`'s, 4.
      {"array of three", R"(["req-1","memory.read","dev"])", "",
       "invalid length 4, expected struct Request with 6 elements"},
      {"array of four", R"(["req-1","memory.read","dev",null])", "", "", "invalid length 4,"},
      {"array of two", R"(["req-1","memory.read"])", "", "", "invalid length 2,"},
      {"array of seven", R"(["req-1","memory.read","dev",null,1.5,"sig",0])", "", "trailing characters"},
      {"no verb", R"({"id":"req-1","requested_by":"dev","created_at":1})", "", "missing field `verb`"},
      {"no created_at", REQ R"("body":1})", "", "", "`created_at`"},
      {"body twice", REQ R"("body":1,"body":2,"created_at":1})", "", "duplicate field `body`"},
      {"created_at null", REQ R"("created_at":null})", "", "invalid type: null, expected f64"},
      {"a text", R"("req-1")", "", "invalid type: string \"req-1\", expected struct Request"},
  };
  testing::expect_text_reads<Request>(&read_request_json, &request_json, cases);
  std::string out;
  // The other writer puts its text into the caller's string. A default value is written as null,
  // 0.0 keeps its fraction, and the empty signature leaves no trace.
  write_request_json(out, Request{"r", "v", "d", json::Value(), 0.0, std::nullopt});
  EXPECT_EQ(out, R"({"id":"r","verb":"v","requested_by":"d","body":null,"created_at":0.0})");
}

// Only `request_id` is required, so `["r"]` reads while `[]` fails with length 0. `body` is
// written even when null; `error` appears only when it holds a text, and a null error reads as
// none.
TEST(ResponseRecord, Reading) {
  const TextCase cases[] = {
      {"only request_id", R"({"request_id":"r"})", R"({"request_id":"r","body":null})"},
      {"error after body", R"({"error":"refused: unsigned","request_id":"r"})",
       R"({"request_id":"r","body":null,"error":"refused: unsigned"})"},
      {"a result", R"({"body":{"text":"x","lines":3},"request_id":"r","error":null})",
       R"({"request_id":"r","body":{"lines":3,"text":"x"}})"},
      {"array of one", R"(["r"])", R"({"request_id":"r","body":null})"},
      {"array of three", R"(["r",true,"e"])", R"({"request_id":"r","body":true,"error":"e"})"},
      {"empty array", "[]", "", "invalid length 0, expected struct Response with 3 elements"},
      {"no request_id", R"({"body":1})", "", "missing field `request_id`"},
      {"error not text", R"({"request_id":"r","error":404})", "", "invalid type: integer `404`, expected a string"},
      {"a number", "5", "", "invalid type: integer `5`, expected struct Response"},
  };
  testing::expect_text_reads<Response>(&read_response_json, &response_json, cases);
  std::string out;
  // A number built from a double stays one in the text, 2.0 and not 2. Body and error are both
  // written when both are set; the writer does not choose between them.
  write_response_json(out, Response{"r", json::Value(2.0), "e"});
  EXPECT_EQ(out, R"({"request_id":"r","body":2.0,"error":"e"})");
}

// A complete device object, spelled exactly as the writer spells it, because the rows use it both
// as input and inside the expected text.
#define DEVICE                                                                                  \
  R"({"id":"mk","name":"Laptop","model":"x","os":"linux","os_version":"6.1","box_pubkey":"bk",)" \
  R"("updated_at":1700000000})"

// The raw strings are closed before DEVICE and reopened after it, since a macro is not expanded
// inside a literal. The object row gives `device` first and gets it back last, in record order. A
// fault inside the device, such as its missing `name`, comes through as the fault of the whole
// request.
TEST(PairRequestRecord, Reading) {
  const TextCase cases[] = {
      {"object", "{\"device\":" DEVICE R"(,"box_pubkey":"bk","machine_pubkey":"mk"})",
       R"({"machine_pubkey":"mk","box_pubkey":"bk","device":)" DEVICE "}"},
      {"array", R"(["mk","bk",)" DEVICE "]", R"({"machine_pubkey":"mk","box_pubkey":"bk","device":)" DEVICE "}"},
      {"no device", R"({"machine_pubkey":"mk","box_pubkey":"bk"})", "", "missing field `device`"},
      {"array of two", R"(["mk","bk"])", "", "invalid length 2, expected struct PairRequest with 3 elements"},
      {"a bad device", R"({"machine_pubkey":"mk","box_pubkey":"bk","device":{"id":"mk"}})", "", "",
       "missing field `name`"},
  };
  testing::expect_text_reads<PairRequest>(&read_pair_request_json, &pair_request_json, cases);
  std::string out;
  const auto pair = read_pair_request_json(R"(["mk","bk",)" DEVICE "]");
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(pair.ok());
  write_pair_request_json(out, *pair);
  // Compares the two writers with each other; the text itself is pinned by the table above.
  EXPECT_EQ(out, pair_request_json(*pair));
}

}  // namespace
}  // namespace zelto::roster
