// Key derivation and envelopes against the raw primitives they are made of.
//   derive_machine_keys vs two HKDF derivations, the Ed25519 seed key pair and
//   one X25519 base multiplication (target: at most 1.2x);
//   seal_envelope / open_envelope of 64 KiB and 16 MiB vs the direct
//   libsodium calls into an output buffer of the same size (target: 1.1x).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/src/base/random.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace {

using namespace zelto;

// Writes 32 bytes of HKDF-SHA256 output to `out`, which needs that much room, from a 32-byte
// secret. The label goes in as the HKDF info, so two labels give two unrelated keys from one
// secret. The caller keeps ownership of `kdf`; only the context made here is freed.
void raw_hkdf(EVP_KDF* kdf, const std::uint8_t* secret, const char* label, std::uint8_t* out) {
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  char salt[] = "zelto-v2";
  // The salt length is given as 8 because the array also holds a terminating NUL, nine bytes in
  // all. A digest size of 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, 8),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret), 32),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label), std::strlen(label)),
      OSSL_PARAM_construct_end(),
  };
  EVP_KDF_derive(context, out, 32, params);
  EVP_KDF_CTX_free(context);
}

void BM_RawKeyPrimitives(benchmark::State& state) {
  ensure_sodium();
  // The fetch looks the algorithm up among the providers, so it happens once before the loop and
  // stays out of the timing.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  const auto secret = random_array<32>();
  for (auto _ : state) {
    // An Ed25519 secret key takes 64 bytes in libsodium, the seed followed by the public key.
    std::uint8_t seed[32], box[32], public_key[32], secret_key[64], box_public[32];
    raw_hkdf(kdf, secret.data(), "machine/sign", seed);
    raw_hkdf(kdf, secret.data(), "machine/box", box);
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    crypto_scalarmult_base(box_public, box);
    // Marking the results as used keeps the compiler from dropping work whose output nobody reads.
    benchmark::DoNotOptimize(box_public);
    benchmark::DoNotOptimize(public_key);
  }
  EVP_KDF_free(kdf);
}
BENCHMARK(BM_RawKeyPrimitives);

void BM_DeriveMachineKeys(benchmark::State& state) {
  const keys::SecretKey secret = keys::random_secret();
  for (auto _ : state) {
    const keys::MachineKeys keys = keys::derive_machine_keys(secret);
    // Asking for the box public key gives the raw side's `crypto_scalarmult_base` its counterpart.
    benchmark::DoNotOptimize(keys.derive_box_public_key());
  }
}
BENCHMARK(BM_DeriveMachineKeys);

void BM_RawAeadSeal(benchmark::State& state) {
  ensure_sodium();
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 7);
  const auto key = random_array<32>();
  for (auto _ : state) {
    // The 40 extra bytes are a 24-byte nonce and the 16-byte Poly1305 tag, so 65,536 bytes of
    // plaintext need 65,576. The buffer is allocated inside the loop so that its cost is timed
    // too.
    std::vector<std::uint8_t> out(plaintext.size() + 40);
    randombytes_buf(out.data(), 24);
    unsigned long long written = 0;
    // The ciphertext and tag go behind the nonce, which is read from the front of the same buffer.
    // The 4 bytes "chat" are authenticated but not stored in the output.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, &written, plaintext.data(), plaintext.size(),
                                               reinterpret_cast<const unsigned char*>("chat"), 4, nullptr, out.data(),
                                               key.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts plaintext bytes only, so the rates of sealing and opening compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawAeadSeal)->Arg(64 << 10)->Arg(16 << 20);

void BM_SealEnvelope(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 7);
  const auto key = random_array<32>();
  for (auto _ : state) {
    auto sealed = sealing::seal_envelope(key, sealing::kind_chat, plaintext);
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealEnvelope)->Arg(64 << 10)->Arg(16 << 20);

void BM_RawAeadOpen(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 7);
  const auto key = random_array<32>();
  // Sealed once before the loop, so only opening is timed. The raw call below can read it only
  // while the envelope is a 24-byte nonce, then ciphertext and tag, with "chat" as the associated
  // data.
  const auto envelope = *sealing::seal_envelope(key, sealing::kind_chat, plaintext);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(envelope.size() - 40);
    unsigned long long written = 0;
    // A result other than 0 means the tag did not match. The run is then marked as failed and the
    // loop left, so no speed is reported for it.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, envelope.data() + 24,
                                                   envelope.size() - 24, reinterpret_cast<const unsigned char*>("chat"),
                                                   4, envelope.data(), key.data()) != 0) {
      state.SkipWithError("the envelope did not open");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawAeadOpen)->Arg(64 << 10)->Arg(16 << 20);

void BM_OpenEnvelope(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 7);
  const auto key = random_array<32>();
  const auto envelope = *sealing::seal_envelope(key, sealing::kind_chat, plaintext);
  for (auto _ : state) {
    auto opened = sealing::open_envelope(key, sealing::kind_chat, envelope);
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenEnvelope)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
