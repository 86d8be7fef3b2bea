/*
 * Implements the sign-in interface with an object that ignores its arguments and answers each
 * start with a failed Result, so callers have no null pointer to handle.
 */
#include "runner/src/mcp/server_sign_ins.hpp"

namespace zelto::mcp {
namespace {

class UnavailableSignIns final : public ServerSignIns {
 public:
  Task<Result<SignInStart>> start_server_sign_in(std::shared_ptr<app::App>, std::string, std::string) override {
    co_return fail(std::string(sign_in_not_built_text));
  }
};

}  // namespace

std::shared_ptr<ServerSignIns> unavailable_server_sign_ins() { return std::make_shared<UnavailableSignIns>(); }

}  // namespace zelto::mcp
