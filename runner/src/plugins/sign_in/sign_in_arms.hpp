// The plugin requests that start, finish and cancel sign-ins and answer
// permission cards, on the Runner that owns the plugin. `asker` is the id
// of the Device that sent the request, none for this Device's own local
// API.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_in {

inline constexpr std::string_view sign_in_over_text = "That sign-in is over. Start it again.";
inline constexpr std::string_view missing_sign_in_text = "missing sign_in";
inline constexpr std::string_view missing_url_text = "missing url";

// "plugins.connect": {message, url, sign_in}; `url` and `sign_in` are texts
// only when the asking Device is to open the page.
Task<Result<json::Value>> connect_plugin(std::shared_ptr<app::App> app, json::Value params,
                                         std::optional<std::string> asker);

// "plugins.sign_in.finish": {signed_in: true}, or the exchange's failure
// (recorded first); "That sign-in is over. Start it again." for an id that
// is no longer pending.
Task<Result<json::Value>> finish_remote_sign_in(std::shared_ptr<app::App> app, json::Value params,
                                                std::optional<std::string> asker);

// "plugins.sign_in.cancel": null, whether or not the id was pending.
Task<Result<json::Value>> cancel_remote_sign_in(std::shared_ptr<app::App> app, json::Value params,
                                                std::optional<std::string> asker);

// "permission.answer": {answered}, or {answered, url, sign_in} for a
// sign-in card whose sign-in was started.
Task<Result<json::Value>> answer_permission(std::shared_ptr<app::App> app, json::Value params,
                                            std::optional<std::string> asker);

}  // namespace zelto::sign_in
