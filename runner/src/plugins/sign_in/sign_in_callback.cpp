/*
 * Turns a request's redirect_uri into the callback for a sign-in, accepting only loopback
 * addresses and pairing the address with a name for the asking Device.
 */
#include "runner/src/plugins/sign_in/sign_in_callback.hpp"

#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"

namespace zelto::sign_in {

std::optional<mcp::SignInCallback> read_sign_in_callback(const json::Value& params,
                                                         const std::optional<std::string>& asker,
                                                         const app::App& app) {
  const json::Value* redirect = params.is_object() ? params.find("redirect_uri") : nullptr;
  if (redirect == nullptr || !redirect->is_string()) return std::nullopt;
  // Only an address on the asking computer itself: a code never leaves
  // for anywhere else.
  if (!sign_ins::is_loopback_callback_url(redirect->as_string())) return std::nullopt;
  // The fallback stays for a request without an asker and for one whose id is not in the roster;
  // the callback is accepted either way.
  std::string name(unnamed_asker);
  if (asker) {
    if (const std::optional<roster::Device> device = roster::find_device(app, *asker)) name = device->name;
  }
  return mcp::SignInCallback{std::move(name), redirect->as_string()};
}

}  // namespace zelto::sign_in
