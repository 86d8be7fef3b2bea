/*
 * Lets code that knows only the mcp::ServerSignIns interface start a plugin server's sign-in, by
 * forwarding to the free function start_server_sign_in without a card or a requester.
 */
#include "runner/src/plugins/mcp_tools/standard_server_sign_ins.hpp"

#include <optional>
#include <utility>

#include "runner/src/plugins/mcp_tools/server_sign_in_start.hpp"

namespace zelto::mcp_tools {
namespace {

class StandardSignIns final : public mcp::ServerSignIns {
 public:
  Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id,
                                                 std::string server) override {
    // The namespace must be spelled out: the bare name would find this three-argument method and
    // not the free function.
    Task<Result<mcp::SignInStart>> started =
        mcp_tools::start_server_sign_in(std::move(app), std::move(plugin_id), std::move(server), std::nullopt, std::nullopt);
    co_return co_await std::move(started);
  }
};

}  // namespace

std::shared_ptr<mcp::ServerSignIns> standard_server_sign_ins() { return std::make_shared<StandardSignIns>(); }

}  // namespace zelto::mcp_tools
