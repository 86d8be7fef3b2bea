// Connecting one stored SAP connection: the SAP user's password sealed to
// the gateway's key, the gateway asked to connect the system, and its answer
// recorded on the connection, saved and announced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/sap/seal_credentials.hpp"
#include "runner/src/sap/secret_text.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

inline constexpr std::string_view no_sealing_key_text = "sap_not_set_up: the gateway has no sealing key yet";
inline constexpr std::string_view connection_went_away_text = "the connection went away";
inline constexpr std::string_view gateway_refused_code = "gateway_refused";

// A copy of the first stored connection with that id.
std::optional<Connection> stored_connection(SapState& sap, const std::string& id);

// "bad_request: no connection {id} on this computer"
std::string no_connection_text(std::string_view id);

// The result recorded from a connect answer: `ok` only for a JSON true,
// `code` the answer's `error`, `toolsCount` and `check` as they came.
json::Value connect_result_of_answer(const json::Value& answer);
// The result recorded when the gateway refused the call with `message`.
json::Value refused_connect_result(std::string_view message);

// Seals `password` (consumed, and wiped on every path) for the connection
// `system_id` and connects it. The connection's own organization is used
// when it has one, else the selected one. Answers {"connection": …} with its
// reach; a gateway refusal of the connect is recorded and answered, not an
// error. Gateway errors come back unchanged.
Task<Result<json::Value>> connect_sap_system(SapState& sap, app::App& app, std::string system_id,
                                             std::string sap_user, SecretText password, SealingSources sources = {});

}  // namespace zelto::sap
