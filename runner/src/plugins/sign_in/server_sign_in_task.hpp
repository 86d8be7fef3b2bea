// The slow part of a sign-in that runs on this Runner, in a task of its
// own: a device code, or this computer's browser with a loopback callback
// bound before the authorization starts (so the redirect URI carries the
// real port). Every outcome is recorded through finish_server_sign_in and
// then reported to whoever still waits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/sign_in_operations.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"
#include "runner/src/plugins/sign_in/sign_in_page_opener.hpp"

namespace zelto::sign_in {

// The saved-sign-in document, or the failure's text unchanged.
Task<Result<json::Value>> server_sign_in_outcome(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                                 SignInPageOpener& opener, const mcp::ServerSignInJob& job);

// The whole task: the outcome, finish_server_sign_in, then `done` (nothing
// on success, else the text; dropped when nobody waits). `operations` and
// `opener` are kept until the end.
Task<void> run_server_sign_in(std::shared_ptr<app::App> app, std::shared_ptr<mcp::SignInOperations> operations,
                              std::shared_ptr<SignInPageOpener> opener, mcp::ServerSignInJob job,
                              OneshotSender<std::optional<std::string>> done);

}  // namespace zelto::sign_in
