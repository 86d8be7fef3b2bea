/*
 * Seals a user name and password under RSA public keys and has independent tools,
 * python3-cryptography and the openssl command line, open the result or recompute it. The suite
 * makes its key pairs once in a shared temporary folder; malformed keys are assembled byte by byte
 * from the DER helpers. `SealingSources` lets a test put in its own random bytes and its own
 * secret memory, so it can count draws, fix the AES key and nonce, and see whether each buffer was
 * zeroed before its release. `SecretText` and the AES-GCM function are also tested on their own.
 */
#include "runner/src/sap/seal_credentials.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/sap/aes_gcm.hpp"
#include "runner/src/sap/rsa_sealing_key.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::sap {
namespace {

using testing::from_hex;
using testing::run_python_oracle;
using testing::run_shell_command;
using testing::shell_quote;

// A copy would be a second password buffer to wipe. Moving stays possible and leaves the source
// empty.
static_assert(!std::is_copy_constructible_v<SecretText>);
static_assert(!std::is_copy_assignable_v<SecretText>);

// Opens an envelope the way the gateway does, with python3-cryptography.
constexpr std::string_view open_envelope_script = R"(
import base64, json, sys
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
request = json.load(open(sys.argv[1]))
def b64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
key = serialization.load_pem_private_key(open(request["key"], "rb").read(), None)
envelope = json.loads(b64(request["sealed"]).decode())
aes_key = key.decrypt(b64(envelope["wk"]), padding.OAEP(mgf=padding.MGF1(hashes.SHA256()),
                                                       algorithm=hashes.SHA256(), label=None))
associated = ("v1|org=%s|owner=%s|system=%s" % (request["org"], request["owner"], request["system"])).encode()
try:
    sys.stdout.write(AESGCM(aes_key).decrypt(b64(envelope["iv"]), b64(envelope["ct"]), associated).decode())
except InvalidTag:
    sys.stdout.write("InvalidTag")
)";

// Minimal DER, for the keys no key generator will make.
std::string der(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string length;
    // From 128 bytes on, the length is written big-endian behind a byte that has the high bit set
    // and counts the length bytes. For 256 bytes of content the loop puts 00 and then 01 in front
    // of it, so the header reads 82 01 00.
    for (; n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  return out + std::string(content);
}
std::string der_integer(const std::vector<std::uint8_t>& big_endian) {
  std::string bytes(big_endian.begin(), big_endian.end());
  // DER integers are signed, so a number whose first byte is 0x80 or more needs a zero byte in
  // front, or it would read as negative. The 2048-bit numbers here start with 0x80 and take 257
  // bytes; the exponent 01 00 01 stays as it is.
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  return der(0x02, bytes);
}
// A SubjectPublicKeyInfo of rsaEncryption, parameters NULL or left out.
std::string rsa_pem(const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent,
                    bool null_parameters = true) {
  const std::string oid = der(0x06, std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9));
  // The explicit length 2 matters: built from the literal alone, the string would end before its
  // zero byte.
  std::string algorithm = der(0x30, oid + (null_parameters ? std::string("\x05\x00", 2) : std::string()));
  std::string key = der(0x30, der_integer(modulus) + der_integer(exponent));
  // The zero byte opens the BIT STRING's content and says that no bits of its last byte are
  // unused.
  std::string info = der(0x30, algorithm + der(0x03, std::string(1, '\0') + key));
  std::string body = encode_base64(info);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}
// An odd number of `bits` bits (not a real modulus; the checks come first).
std::vector<std::uint8_t> odd_number(int bits) {
  // The first byte keeps just its top bit, which fixes the exact length. For 4097 bits that is 513
  // bytes starting with 0x01 (one top bit); for 2048 it is 256 bytes starting with 0x80. `bits`
  // must be at least 1, since the first and last byte are written unconditionally.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((bits + 7) / 8), 0x5A);
  int top_bits = bits % 8 == 0 ? 8 : bits % 8;
  bytes[0] = static_cast<std::uint8_t>(1u << (top_bits - 1));
  bytes.back() |= 1;
  return bytes;
}

// Counts draws and serves fixed bytes.
struct ScriptedRandom {
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  int draws = 0;
  void fill(std::span<std::uint8_t> out) {
    // Counts calls, not bytes. Once the script runs out, or if there is none, the rest is filled
    // with 0x42, so a draw that wasn't expected still succeeds and shows up in the count.
    ++draws;
    for (auto& b : out) b = used < bytes.size() ? bytes[used++] : 0x42;
  }
};

// Records, for every buffer that comes back, whether it was all zeros.
class CheckingMemory final : public SecretMemory {
 public:
  struct Released {
    std::size_t capacity;
    bool zeroed;
  };
  char* allocate(std::size_t capacity) override { return new char[capacity]; }
  void release(char* buffer, std::size_t capacity) noexcept override {
    // Has to look before the delete, and looks at the whole capacity, so bytes left behind the end
    // of the text count as well.
    released.push_back({capacity, std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; })});
    delete[] buffer;
  }
  std::vector<Released> released;
};

class SealCredentials : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempFolder>();
    // ASSERT_TRUE returns from this lambda only. After a failed command the later ones still run,
    // and each failure is reported under its own name.
    auto make = [](std::string_view name, std::string command) {
      auto made = run_shell_command("cd " + shell_quote(folder_->str()) + " && " + command + " 2>&1");
      ASSERT_TRUE(made.ok()) << name << ": " << made.error().message();
    };
    for (int bits : {512, 1024, 2048, 4096}) {
      std::string b = std::to_string(bits);
      make(b, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + b + " -out rsa" + b +
                  ".key && openssl pkey -in rsa" + b + ".key -pubout -out rsa" + b + ".pub");
    }
    make("p256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key"
                 " && openssl pkey -in p256.key -pubout -out p256.pub");
    // Reads rsa2048.key, so it has to come after the loop.
    make("pkcs1", "openssl rsa -in rsa2048.key -RSAPublicKey_out -out pkcs1.pub");
    make("pss", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out pss.key"
                " && openssl pkey -in pss.key -pubout -out pss.pub");
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string file(std::string_view name) {
    auto text = run_shell_command("cat " + shell_quote((folder_->path() / name).string()));
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
  }
  static SealingKey key(std::string_view public_name) { return {"kid-7", file(public_name)}; }

  // The plaintext python3-cryptography gets out of `sealed`, or "InvalidTag".
  static std::string open(std::string_view private_name, const std::string& sealed, std::string_view system) {
    // The organization and owner are fixed, so a test that wants its envelope opened must seal for
    // "org-1" and "person-1". The system is a parameter, which lets a test ask with one the
    // envelope was not sealed for.
    json::Value request = json::Object{{"key", json::Value((folder_->path() / private_name).string())},
                                       {"sealed", json::Value(sealed)},
                                       {"org", json::Value("org-1")},
                                       {"owner", json::Value("person-1")},
                                       {"system", json::Value(std::string(system))}};
    auto opened = run_python_oracle(open_envelope_script, json::write_compact(request));
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    return opened.ok() ? *opened : std::string();
  }

  static std::unique_ptr<testing::TempFolder> folder_;
};
std::unique_ptr<testing::TempFolder> SealCredentials::folder_;

std::string decoded_text(std::string_view base64url) {
  auto bytes = decode_base64url(base64url);
  EXPECT_TRUE(bytes.ok()) << base64url;
  return std::string(bytes.bytes.begin(), bytes.bytes.end());
}

TEST_F(SealCredentials, GatewayOpensExactlyTheCompactCredentials) {
  struct Case {
    std::string_view key_name;
    std::string user;
    std::string password;
    std::string_view plaintext;
  };
  // The second case covers the escaping: the quote, backslash, newline and control byte 0x01 come
  // out escaped, while the slash and the two UTF-8 bytes of the accented letter pass unchanged.
  // The user always precedes the password, which is not the byte order the JSON writer would give.
  const Case cases[] = {
      {"rsa1024", "DEVELOPER", "simple", R"({"sapUser":"DEVELOPER","sapPassword":"simple"})"},
      {"rsa2048", "DEV/1", "q\"b\\s\nl\x01 \xc3\xa9",
       "{\"sapUser\":\"DEV/1\",\"sapPassword\":\"q\\\"b\\\\s\\nl\\u0001 \xc3\xa9\"}"},
      {"rsa4096", "", "", R"({"sapUser":"","sapPassword":""})"},
  };
  for (const Case& c : cases) {
    auto sealed = seal_sap_credentials(key(std::string(c.key_name) + ".pub"), "org-1", "person-1", "sys-1", c.user,
                                       SecretText(c.password));
    ASSERT_TRUE(sealed.ok()) << c.key_name << ": " << sealed.error().message();
    EXPECT_EQ(open(std::string(c.key_name) + ".key", *sealed, "sys-1"), c.plaintext) << c.key_name;
  }
  auto sealed = seal_sap_credentials(key("rsa2048.pub"), "org-1", "person-1", "sys-1", "U", SecretText("p"));
  ASSERT_TRUE(sealed.ok());
  // The private key is the right one, so the AES key still unwraps. Only the associated text
  // differs, system=sys-2 in place of sys-1, and that alone makes the tag check fail.
  EXPECT_EQ(open("rsa2048.key", *sealed, "sys-2"), "InvalidTag");
}

TEST_F(SealCredentials, EnvelopeHasItsMembersInOrderAndItsSizes) {
  std::string plaintext = R"({"sapUser":"U","sapPassword":"secret"})";
  // Both calls get the same input, so whatever differs between the envelopes comes from the random
  // bytes.
  auto first = seal_sap_credentials(key("rsa2048.pub"), "o", "p", "s", "U", SecretText("secret"));
  auto second = seal_sap_credentials(key("rsa2048.pub"), "o", "p", "s", "U", SecretText("secret"));
  ASSERT_TRUE(first.ok() && second.ok());
  for (const std::string* text : {&*first, &*second}) {
    EXPECT_EQ(text->find_first_of("=+/"), std::string::npos);
  }
  std::string envelope = decoded_text(*first);
  // Searching backwards from position 0 can match only there, so this asks whether the envelope
  // starts with `ct`.
  ASSERT_EQ(envelope.rfind(R"({"ct":")", 0), 0u) << envelope;
  auto value = json::parse(envelope);
  ASSERT_TRUE(value.ok()) << envelope;
  ASSERT_EQ(value->as_object().size(), 5u);
  // The writer puts members in byte order, compactly: ct, iv, kid, v, wk.
  EXPECT_EQ(json::write_compact(*value), envelope);
  EXPECT_EQ(*value->find("kid"), json::Value("kid-7"));
  EXPECT_EQ(*value->find("v"), json::Value(std::uint64_t{1}));
  for (std::string_view member : {"ct", "iv", "wk"}) {
    EXPECT_EQ(value->find(member)->as_string().find_first_of("=+/"), std::string::npos) << member;
  }
  // Twelve nonce bytes make exactly 16 base64 characters, with no padding to strip.
  EXPECT_EQ(value->find("iv")->as_string().size(), 16u);
  EXPECT_EQ(decoded_text(value->find("iv")->as_string()).size(), 12u);
  // The wrapped key is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(decoded_text(value->find("wk")->as_string()).size(), 256u);
  // GCM keeps the length and the 16-byte tag is appended: 38 bytes of plaintext give 54.
  EXPECT_EQ(decoded_text(value->find("ct")->as_string()).size(), plaintext.size() + 16);

  auto other = json::parse(decoded_text(*second));
  ASSERT_TRUE(other.ok());
  for (std::string_view member : {"ct", "iv", "wk"}) {
    EXPECT_NE(*value->find(member), *other->find(member)) << member;
  }
}

TEST_F(SealCredentials, RefusesKeysThatAreNotPlainRsaBeforeDrawingRandomBytes) {
  // A 2 followed by four zero bytes is 2 * 2^32. Being even, it is refused for that before its
  // size is looked at, so the limit itself needs the odd number one higher.
  std::vector<std::uint8_t> two_pow_33 = {0x02, 0, 0, 0, 0};
  std::vector<std::uint8_t> two_pow_33_plus_1 = {0x02, 0, 0, 0, 1};
  struct Case {
    std::string_view name;
    std::string pem;
    std::string_view why;
  };
  const Case cases[] = {
      {"P-256", file("p256.pub"), "the algorithm is id-ecPublicKey, not rsaEncryption"},
      {"PKCS #1 label", file("pkcs1.pub"), "the PEM label is \"RSA PUBLIC KEY\", not \"PUBLIC KEY\""},
      // The key generator rounds 4097 bits down, so this one is made here.
      {"4097 bits", rsa_pem(odd_number(4097), {0x01, 0x00, 0x01}), "the modulus has 4097 bits, more than 4096"},
      {"RSASSA-PSS", file("pss.pub"), "the algorithm is rsassaPss, not rsaEncryption"},
      {"even exponent", rsa_pem(odd_number(2048), {0x01, 0x00, 0x00}), "the public exponent is even"},
      {"e = 2^33", rsa_pem(odd_number(2048), two_pow_33), "the public exponent is even"},
      {"e = 2^33 + 1", rsa_pem(odd_number(2048), two_pow_33_plus_1), "the public exponent is 2^33 or more"},
      {"e = 1", rsa_pem(odd_number(2048), {0x01}), "the public exponent is smaller than 3"},
      {"even modulus", rsa_pem(std::vector<std::uint8_t>(256, 0x80), {0x01, 0x00, 0x01}), "the modulus is even"},
      {"absent parameters", rsa_pem(odd_number(2048), {0x01, 0x00, 0x01}, false),
       "the rsaEncryption parameters are not NULL"},
      {"not PEM", "hello", "no PEM text"},
  };
  for (const Case& c : cases) {
    ScriptedRandom random;
    CheckingMemory memory;
    SealingSources sources{[&](std::span<std::uint8_t> out) { random.fill(out); }, &memory};
    // The password lives in the same memory the sealing uses, so its release is recorded too. The
    // temporary is gone when this statement ends, before the checks below.
    auto sealed = seal_sap_credentials({"k", c.pem}, "o", "p", "s", "U", SecretText("pw", memory), sources);
    ASSERT_FALSE(sealed.ok()) << c.name;
    EXPECT_EQ(sealed.error().message(), std::string(not_an_rsa_key_prefix) + std::string(c.why)) << c.name;
    EXPECT_EQ(random.draws, 0) << c.name;
    // A single release also shows that no AES key or plaintext buffer had passed through this
    // memory when the key was refused.
    ASSERT_EQ(memory.released.size(), 1u) << c.name;  // the password
    EXPECT_TRUE(memory.released[0].zeroed) << c.name;
  }
  // The same crafted form with a valid exponent passes the checks.
  EXPECT_TRUE(decode_rsa_sealing_key(rsa_pem(odd_number(2048), {0x01, 0x00, 0x01})).ok());
}

TEST_F(SealCredentials, WipesPasswordPlaintextAndKeyOnEveryPath) {
  struct Case {
    std::string_view name;
    std::string_view key_name;
    bool sealed;
    std::string_view error;
  };
  // OAEP with SHA-256 takes 2 * 32 + 2 = 66 bytes of the modulus for itself. A 512-bit key has
  // only 64, so not even an empty message fits; 1024 bits leave 62, enough for the 32-byte AES
  // key.
  const Case cases[] = {
      {"success", "rsa2048.pub", true, ""},
      // Too small for OAEP with SHA-256: passes the key checks, fails in
      // OpenSSL's encryption with its own text.
      {"cipher failure", "rsa512.pub", false, "data too large for key size"},
  };
  for (const Case& c : cases) {
    CheckingMemory memory;
    SealingSources sources{{}, &memory};
    std::string password = "correct horse battery staple, long enough for the heap";
    auto sealed = seal_sap_credentials(key(c.key_name), "o", "p", "s", "U", SecretText(password, memory), sources);
    ASSERT_EQ(sealed.ok(), c.sealed) << c.name;
    if (!c.sealed) {
      EXPECT_EQ(sealed.error().message(), c.error) << c.name;
    }
    // The password, the AES key and the plaintext buffer (with room for the tag).
    ASSERT_EQ(memory.released.size(), 3u) << c.name;
    std::vector<std::size_t> capacities;
    for (const auto& released : memory.released) {
      EXPECT_TRUE(released.zeroed) << c.name << " capacity " << released.capacity;
      capacities.push_back(released.capacity);
    }
    // Sorted, so the order of release doesn't matter. The password has 54 bytes and the plaintext
    // around it 86, which gives 32, 54 and 86 + 16 = 102.
    std::sort(capacities.begin(), capacities.end());
    std::string plaintext = R"({"sapUser":"U","sapPassword":")" + password + "\"}";
    EXPECT_EQ(capacities, (std::vector<std::size_t>{32, password.size(), plaintext.size() + 16})) << c.name;
  }
}

TEST(SecretText, TakeZeroesTheWholeSourceCapacity) {
  // Five characters usually sit inside the string object and 100 on the heap, so both kinds of
  // storage are wiped.
  for (std::string source : {std::string("short"), std::string(100, 'x')}) {
    std::size_t capacity = source.capacity();
    // Taken before the call, to read the old buffer afterwards. That is valid only if `take`
    // clears the string in place, which the comparison of `data()` below checks before the bytes
    // are read.
    const char* data = source.data();
    std::string expected = source;
    SecretText secret = SecretText::take(source);
    EXPECT_EQ(secret.view(), expected);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.data(), data);
    EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == 0; }));
    SecretText moved = std::move(secret);
    EXPECT_EQ(moved.view(), expected);
    EXPECT_TRUE(secret.view().empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  }
}

// Test case 16 of the published GCM test vectors: 256-bit key, 96-bit nonce,
// associated data.
TEST(AesGcm, ReproducesThePublishedVector) {
  auto key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  auto nonce = from_hex("cafebabefacedbaddecaf888");
  auto associated = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // Sealed in place: after the call this buffer holds the ciphertext. Its 60 bytes are three full
  // blocks and a partial one of 12.
  auto data = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
      "a637b39");
  std::array<std::uint8_t, 16> tag{};
  // Spans of fixed size need exactly that many elements behind them; the hex strings above decode
  // to 32 and 12 bytes.
  auto sealed = aes_256_gcm_seal(std::span<const std::uint8_t, 32>(key.data(), 32),
                                 std::span<const std::uint8_t, 12>(nonce.data(), 12),
                                 std::string_view(reinterpret_cast<const char*>(associated.data()), associated.size()),
                                 data, tag);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(testing::to_hex(data),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e639"
            "3ba7a0abcc9f662");
  EXPECT_EQ(testing::to_hex(tag), "76fc6ece0f4e1768cddf8853bb2d551b");
}

// Key and nonce from the sealing's random source (those of the published
// vector) give the ciphertext python3-cryptography makes from them.
TEST_F(SealCredentials, KeyAndNonceComeFromTheRandomSource) {
  // The script holds 44 bytes, 32 for the AES key and then 12 for the nonce. The sealing has to
  // draw them in that order and in two calls, or the checks below fail.
  ScriptedRandom random{from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"
                                 "cafebabefacedbaddecaf888")};
  SealingSources sources{[&](std::span<std::uint8_t> out) { random.fill(out); }, nullptr};
  auto sealed = seal_sap_credentials(key("rsa2048.pub"), "o", "p", "s", "U", SecretText("pw"), sources);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(random.draws, 2);
  auto envelope = json::parse(decoded_text(*sealed));
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(envelope->find("iv")->as_string(), encode_base64url(from_hex("cafebabefacedbaddecaf888")));
  // The openssl command line unwraps the same AES key from `wk`.
  folder_->write("wk.bin", decoded_text(envelope->find("wk")->as_string()));
  // OAEP's hash and MGF1's are separate options, and both must be SHA-256 as in the sealing. `-v`
  // is needed because this key is the same 16 bytes twice, and od would otherwise print the second
  // row as an asterisk.
  auto unwrapped = run_shell_command(
      "cd " + shell_quote(folder_->str()) +
      " && openssl pkeyutl -decrypt -inkey rsa2048.key -in wk.bin -pkeyopt rsa_padding_mode:oaep"
      " -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 | od -An -v -tx1 | tr -d ' \\n'");
  ASSERT_TRUE(unwrapped.ok()) << unwrapped.error().message();
  EXPECT_EQ(*unwrapped, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  // Spells out the plaintext and the associated text, so a change to either format in the sealing
  // breaks this test. `encrypt` returns the ciphertext with its tag appended, as `ct` holds it,
  // and the padding is stripped because the envelope carries none.
  auto expected = run_python_oracle(R"(
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
import base64
key = bytes.fromhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
ct = AESGCM(key).encrypt(bytes.fromhex("cafebabefacedbaddecaf888"), b'{"sapUser":"U","sapPassword":"pw"}',
                         b"v1|org=o|owner=p|system=s")
print(base64.urlsafe_b64encode(ct).decode().rstrip("="), end="")
)",
                                    "");
  ASSERT_TRUE(expected.ok()) << expected.error().message();
  EXPECT_EQ(envelope->find("ct")->as_string(), *expected);
}

}  // namespace
}  // namespace zelto::sap
