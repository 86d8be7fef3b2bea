/*
 * Assembles three dot-separated JWT parts, with header and claims in unpadded URL-safe Base64 and
 * a literal signature.
 */
#include "agent/tests/support/fake_token_source.hpp"

#include "base/src/base/base64.hpp"

namespace zelto::testing {

std::string unsigned_jwt(std::string_view claims_json) {
  return encode_base64(std::string_view(R"({"alg":"none"})"), Base64::url_safe_unpadded) + "." +
         encode_base64(claims_json, Base64::url_safe_unpadded) + ".sig";
}

}  // namespace zelto::testing
