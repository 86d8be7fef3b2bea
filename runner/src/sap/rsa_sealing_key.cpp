/*
 * Decodes a PEM text into an OpenSSL public key in stages, each of which must pass before the
 * next: text size, PEM framing, the SubjectPublicKeyInfo structure, the algorithm identifier, and
 * last the modulus and exponent. The first failing check returns an Error with the shared prefix
 * and its own reason. OpenSSL's per-thread error queue is emptied at the start and after the
 * decoding calls, so that their entries do not surface in later OpenSSL work on the thread.
 */
#include "runner/src/sap/rsa_sealing_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

namespace zelto::sap {
namespace {

constexpr int max_modulus_bits = 4096;
constexpr std::string_view pem_label = "PUBLIC KEY";
// PEM texts larger than any 4096-bit key's are refused before decoding.
constexpr std::size_t max_pem_bytes = 16 * 1024;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PubkeyFree {
  void operator()(X509_PUBKEY* key) const { X509_PUBKEY_free(key); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Error refusal(std::string_view why) { return Error(std::string(not_an_rsa_key_prefix) + std::string(why)); }

std::string object_name(const ASN1_OBJECT* object) {
  char text[128];
  int length = OBJ_obj2txt(text, sizeof text, object, 0);
  if (length <= 0) return "an unknown algorithm";
  // OBJ_obj2txt returns the length of the full name even when the buffer cut it, so the length is
  // capped at the 127 characters that fit before the terminator.
  return std::string(text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)));
}

Result<Bn> bn_param(const EVP_PKEY* key, const char* name) {
  // A null pointer makes OpenSSL allocate the number; the caller owns it, hence the Bn around it.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return refusal(std::string("the key has no ") + name);
  return Bn(bn);
}

}  // namespace

Result<RsaPublicKey> decode_rsa_sealing_key(std::string_view pem) {
  ERR_clear_error();
  if (pem.size() > max_pem_bytes) return refusal("the PEM text is longer than any supported key");
  // The BIO reads the caller's bytes without copying them, and the size check above keeps the cast
  // to int in range.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return refusal("out of memory");
  char* raw_name = nullptr;
  char* raw_header = nullptr;
  unsigned char* raw_data = nullptr;
  long length = 0;
  int read = PEM_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length);
  // The three buffers get their owners before the result is checked, so every return below frees
  // them.
  std::unique_ptr<char, OpensslFree> name(raw_name);
  std::unique_ptr<char, OpensslFree> header(raw_header);
  std::unique_ptr<unsigned char, OpensslFree> data(raw_data);
  ERR_clear_error();
  if (read != 1) return refusal("no PEM text");
  if (std::string_view(name.get()) != pem_label) {
    return refusal("the PEM label is \"" + std::string(name.get()) + "\", not \"PUBLIC KEY\"");
  }
  if (header && header.get()[0] != '\0') return refusal("the PEM text has headers");

  // d2i_X509_PUBKEY moves this pointer past what it parsed. It has to be separate from `data`,
  // which must keep the start of the buffer for freeing and for the check on trailing bytes.
  const unsigned char* cursor = data.get();
  std::unique_ptr<X509_PUBKEY, PubkeyFree> info(d2i_X509_PUBKEY(nullptr, &cursor, length));
  ERR_clear_error();
  if (!info) return refusal("the PEM content is not a SubjectPublicKeyInfo");
  if (cursor != data.get() + length) return refusal("bytes follow the SubjectPublicKeyInfo");

  // This and the values read from it below point into `info` and are not freed here.
  X509_ALGOR* algorithm = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, info.get()) != 1 || algorithm == nullptr) {
    return refusal("the SubjectPublicKeyInfo has no algorithm");
  }
  const ASN1_OBJECT* oid = nullptr;
  int parameter_type = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(&oid, &parameter_type, &parameter, algorithm);
  // RSA-PSS keys carry a different identifier and are refused here.
  if (OBJ_obj2nid(oid) != NID_rsaEncryption) {
    return refusal("the algorithm is " + object_name(oid) + ", not rsaEncryption");
  }
  // Parameters left out altogether are refused too, since they report a type other than NULL.
  if (parameter_type != V_ASN1_NULL) return refusal("the rsaEncryption parameters are not NULL");

  // X509_PUBKEY_get returns a reference of its own, so the key outlives `info`.
  RsaPublicKey key(X509_PUBKEY_get(info.get()));
  ERR_clear_error();
  if (!key) return refusal("the RSA key inside does not decode");
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) return refusal("the key is not a plain RSA key");

  auto modulus = ZELTO_TRY(bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N));
  auto exponent = ZELTO_TRY(bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E));
  int bits = BN_num_bits(modulus.get());
  if (bits > max_modulus_bits) {
    return refusal("the modulus has " + std::to_string(bits) + " bits, more than 4096");
  }
  if (!BN_is_odd(modulus.get())) return refusal("the modulus is even");
  if (!BN_is_odd(exponent.get())) return refusal("the public exponent is even");
  // An odd number of fewer than two bits can only be 1; 3 has two bits and passes.
  if (BN_num_bits(exponent.get()) < 2) {
    return refusal("the public exponent is smaller than 3");
  }
  // 33 bits hold values up to 2^33 - 1; the common exponent 65537 has 17.
  if (BN_num_bits(exponent.get()) > 33) return refusal("the public exponent is 2^33 or more");
  if (BN_cmp(exponent.get(), modulus.get()) >= 0) return refusal("the public exponent is not smaller than the modulus");
  return key;
}

}  // namespace zelto::sap
