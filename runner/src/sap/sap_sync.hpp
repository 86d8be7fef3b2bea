// The SAP bridge's background work for one state: every 30 seconds it
// registers this computer again when it has no bridge or the relay has been
// down for two minutes, pairs the bridge, probes the systems, tells local
// clients what changed, and reports the systems' reachability to the
// gateway (at once after a change, otherwise at most every two minutes).
// Its failures are logged or dropped, never shown to local clients.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/reachability.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

class SapState;

inline constexpr std::chrono::seconds sync_period{30};
// Whole seconds of unbroken relay disconnection before registering again.
inline constexpr std::chrono::seconds relay_down_limit{120};
// Whole seconds after the last complete report before one is due without
// a change.
inline constexpr std::chrono::seconds report_interval{120};
inline constexpr std::string_view registering_again_message = "registering this computer again";

// The status item of each id that has a record in `reach`, in the order of
// `ids`: the record's value form with "systemId".
std::vector<json::Value> build_status_items(const std::map<std::string, Reachability>& reach,
                                            const std::vector<std::string>& ids);

// Runs a cycle at once and then one every sync_period on the App's clock,
// for ever. A cycle that overruns is followed at once by the ticks it
// missed, until the schedule has caught up.
Task<void> sync_sap_device(std::shared_ptr<SapState> sap, std::shared_ptr<app::App> app);

// Starts the state's background task (its services' background_sync) on
// `executor` the first time; every later call does nothing, and one that
// comes while the first is starting it waits for that.
void start_sap_sync(const std::shared_ptr<SapState>& sap, const std::shared_ptr<app::App>& app,
                    const boost::asio::any_io_executor& executor);

}  // namespace zelto::sap
