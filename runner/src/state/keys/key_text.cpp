/*
 * Turns base64url text into raw bytes, public keys, secrets and verifying keys, and checks Ed25519
 * signatures. In the two 32-byte readers the decoder's refusal comes before the length check, so a
 * bad symbol is reported as such and not as a wrong length. verifying_key_from_text adds the curve
 * test, done with OpenSSL big numbers over constants built on first use. A failed big number call
 * aborts the process, so it is never taken for a verdict on the key.
 */
#include "runner/src/state/keys/key_text.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>

#include "base/src/base/random.hpp"

namespace zelto::keys {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() {
  Bn n(BN_new());
  if (!n) std::abort();
  return n;
}

Bn bn_from_decimal(const char* text) {
  BIGNUM* n = nullptr;
  if (BN_dec2bn(&n, text) == 0) std::abort();
  return Bn(n);
}

// The field's prime, the curve constant d and (p − 1) / 2, made once.
struct Curve {
  Bn p = bn_from_decimal("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn d = bn_from_decimal("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  // Shifting the odd p right drops its low bit: 13 would give 6, which is (13 − 1) / 2. Members
  // initialise in declaration order, so p has to stay above this one.
  Bn half = [this] {
    Bn h = bn();
    if (BN_rshift1(h.get(), p.get()) != 1) std::abort();
    return h;
  }();
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64url_bytes(std::string_view text) {
  return decode_base64url(text).into_result();
}

Result<PublicKey> decode_key32(std::string_view text) {
  Base64UrlDecoded decoded = decode_base64url(text);
  if (decoded.refusal) return fail(decoded.refusal->message());
  if (decoded.bytes.size() != key_size) return fail(std::string(expected_32_bytes_text));
  PublicKey key;
  std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
  return key;
}

Result<SecretKey> decode_secret32(std::string_view text) {
  Base64UrlDecoded decoded = decode_base64url(text);
  std::vector<std::uint8_t>& bytes = decoded.bytes;
  Result<SecretKey> out = fail(std::string(expected_32_bytes_text));
  if (decoded.refusal) {
    out = fail(decoded.refusal->message());
  } else if (bytes.size() == key_size) {
    out = SecretKey(std::span<const std::uint8_t, key_size>(bytes.data(), key_size));
  }
  // Reached on each path, a wrong length included, since no branch returns early; by now out holds
  // its own copy.
  wipe_bytes(bytes);
  return out;
}

bool is_edwards_point(std::span<const std::uint8_t, key_size> bytes) {
  const Curve& c = curve();
  std::uint8_t little[key_size];
  std::copy(bytes.begin(), bytes.end(), little);
  // The top bit carries the sign of x and is no part of y; left in, it would change the number
  // tested.
  little[31] &= 0x7f;
  std::unique_ptr<BN_CTX, BnDeleter> context(BN_CTX_new());
  Bn y = bn(), y2 = bn(), u = bn(), v = bn(), w = bn(), one = bn();
  if (!context || !BN_lebin2bn(little, key_size, y.get()) || !BN_one(one.get())) std::abort();
  // y² mod p reduces a y of p or more as a lenient decoder does.
  bool ok = BN_mod_sqr(y2.get(), y.get(), c.p.get(), context.get()) &&
            BN_mod_sub(u.get(), y2.get(), one.get(), c.p.get(), context.get()) &&
            BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), context.get()) &&
            BN_mod_add(v.get(), v.get(), one.get(), c.p.get(), context.get()) &&
            // d is not a square, so d·y² + 1 is never zero and has an inverse.
            BN_mod_inverse(v.get(), v.get(), c.p.get(), context.get()) != nullptr &&
            BN_mod_mul(w.get(), u.get(), v.get(), c.p.get(), context.get());
  if (!ok) std::abort();
  // With y = 1, u and so w are 0: that is a point with x = 0, yet 0 raised to (p−1)/2 stays 0 and
  // would fail the test below.
  if (BN_is_zero(w.get())) return true;
  // Euler's criterion: w is a square exactly when w^((p−1)/2) is 1.
  if (!BN_mod_exp(w.get(), w.get(), c.half.get(), c.p.get(), context.get())) std::abort();
  return BN_is_one(w.get());
}

bool VerifyingKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  ensure_sodium();
  // The detached check reads 64 bytes through a bare pointer, so another length must be turned
  // away first.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), bytes.data()) == 0;
}

Result<VerifyingKey> verifying_key_from_text(std::string_view text) {
  const PublicKey key = ZELTO_TRY(decode_key32(text));
  if (!is_edwards_point(key)) return fail(std::string(not_an_edwards_point_text));
  return VerifyingKey{key};
}

}  // namespace zelto::keys
