/*
 * Carries out a request from another Device by sorting its verb into a family and handing the body
 * to the code that serves that family. The sorting is kept apart from the running, and the two
 * must agree: a verb let into a family is passed on without a second check here. Memory requests
 * are unpacked in this code and served on the blocking pool, while the other families get the verb
 * and read the body themselves. Failures travel back as the Result's error, including the one for
 * a verb that fits no family.
 */
#include "runner/src/api/device_requests/device_request_verbs.hpp"

#include <optional>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/api/bot_api/bot_memory_methods.hpp"
#include "runner/src/api/local_api/card_methods.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/mcp_json/mcp_requests.hpp"
#include "runner/src/sap/tunnel/tunnel_requests.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::device_requests {
namespace {

constexpr std::string_view missing_text_text = "missing text";

Result<json::Value> read_memory(app::App& app, const json::Value& body, bot_api::BotMemoryFiles& memory) {
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(body, "bot_id"));
  const roster::Bot bot = ZELTO_TRY(roster::bot_on_this_runner(app, bot_id));
  return memory.serve_memory_read(app, bot);
}

Result<json::Value> write_memory(app::App& app, const json::Value& body, bot_api::BotMemoryFiles& memory) {
  const json::Value* text = api_params::find_param(body, "text");
  // An empty string passes this check; only absent text or a value of another type is refused,
  // before the bot is looked up.
  if (text == nullptr || !text->is_string()) return fail(std::string(missing_text_text));
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(body, "bot_id"));
  std::optional<std::string> expected_hash = api_params::optional_string_param(body, "expected_hash");
  const roster::Bot bot = ZELTO_TRY(roster::bot_on_this_runner(app, bot_id));
  return memory.serve_memory_edit(app, bot, text->as_string(), std::move(expected_hash));
}

}  // namespace

RequestFamily request_family(std::string_view verb) {
  // Both memory verbs are matched whole, because run_device_request treats a memory verb that is
  // not the read as a write. Adding a verb to this family needs a branch there too.
  if (verb == bot_api::memory_read_verb || verb == bot_api::memory_write_verb) return RequestFamily::memory;
  // A prefix match admits names nobody serves: "plugins.xyz" lands here and its handler has to
  // refuse it, whereas "plugins" without the dot falls through to none.
  if (verb.starts_with("plugins.") || verb == "permission.answer") return RequestFamily::plugins;
  if (verb.starts_with("mcp.")) return RequestFamily::mcp;
  if (verb == "bash.stop" || verb == "bash.stdin") return RequestFamily::command_cards;
  if (verb.starts_with("conn.")) return RequestFamily::tunnels;
  return RequestFamily::none;
}

std::string unknown_request_text(std::string_view verb) { return "Unknown request " + std::string(verb); }

// `request` and `handlers` are borrowed across suspensions, so the caller must keep both alive
// until the task ends, as answer_device_request does by awaiting it from the frame that owns them.
Task<Result<json::Value>> run_device_request(std::shared_ptr<app::App> shared_app, const roster::Request& request,
                                             const RequestHandlers& handlers) {
  // The plugin, MCP and tunnel branches move `shared_app` away, so they must not use this
  // reference afterwards. The memory branches leave the pointer in the frame, which keeps the App
  // alive while the pool works.
  app::App& app = *shared_app;
  switch (request_family(request.verb)) {
    case RequestFamily::memory: {
      // File work, and a wait for the memory file's lock, off the reactor.
      bot_api::BotMemoryFiles& memory = *handlers.memory;
      if (request.verb == bot_api::memory_read_verb) {
        co_return co_await run_blocking([&] { return read_memory(app, request.body, memory); });
      }
      co_return co_await run_blocking([&] { return write_memory(app, request.body, memory); });
    }
    case RequestFamily::command_cards:
      // Runs straight on the calling loop, without the blocking pool.
      co_return local_api::command_card_request(app, request.verb, request.body);
    case RequestFamily::plugins: {
      // The handler names the asking Device by its roster entry.
      Task<Result<json::Value>> answer = installed::handle_plugin_request(std::move(shared_app), request.verb,
                                                                        request.body, request.requested_by);
      co_return co_await std::move(answer);
    }
    case RequestFamily::mcp: {
      Task<Result<json::Value>> answer =
          mcp_json::handle_mcp_request(std::move(shared_app), request.verb, request.body, handlers.sign_ins);
      co_return co_await std::move(answer);
    }
    case RequestFamily::tunnels:
      co_return co_await tunnel::handle_tunnel_request(std::move(shared_app), request);
    case RequestFamily::none:
      break;
  }
  co_return fail(unknown_request_text(request.verb));
}

}  // namespace zelto::device_requests
