/*
 * Checks a request's signature, then what its signer may ask for, and turns the first failure into
 * a logged refusal text.
 */
#include "runner/src/devices/requests/request_check.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/devices/requests/requests_log.hpp"
#include "runner/src/state/sap/bridge_devices.hpp"
#include "runner/src/state/signing/record_signature.hpp"

namespace zelto::requests {

std::string refuse_request(const roster::Request& request, std::string_view reason) {
  log::warn(requests_log_target, refused_request_text,
            {{"verb", request.verb}, {"signer", request.requested_by}, {"reason", reason}});
  return std::string(refused_prefix) + std::string(reason);
}

std::optional<std::string> check_incoming_request(app::App& app, const roster::Request& request) {
  if (const Status verified = signing::verify_request_signature(request); !verified.ok()) {
    return refuse_request(request, verified.error().message());
  }
  // This test relies on requested_by, so the signature has to hold first. From a bridge a verb
  // such as "conn.x" passes and "x" is refused; for other signers the verb is not looked at here.
  if (sap::is_bridge_device(app, request.requested_by) && !request.verb.starts_with(connection_verb_prefix)) {
    return refuse_request(request, bridge_request_reason);
  }
  return std::nullopt;
}

}  // namespace zelto::requests
