// The state of one codemode run that its loop and all its call tasks share:
// the host and its functions, the tools known by their keys, the call
// records and the permits that bound the calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/codemode/call_records.hpp"
#include "agent/src/codemode/host.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/json/value.hpp"

namespace zelto::codemode {

// The state of one run, shared by the loop and all its call tasks.
class ScriptHost {
 public:
  ScriptHost(std::shared_ptr<const CodemodeHost> host, std::vector<std::shared_ptr<const HostFunction>> functions,
             std::uint32_t parallel_calls, std::string call_id, agent::ToolInvoker& executor,
             agent::OnToolUpdate progress, const CancellationToken& abort);

  const CodemodeHost& host() const { return *host_; }
  const std::vector<std::shared_ptr<const HostFunction>>& functions() const { return functions_; }
  const std::string& call_id() const { return call_id_; }
  agent::ToolInvoker& executor() const { return executor_; }
  const CancellationToken& calls_token() const { return calls_token_; }
  CallList& calls() { return calls_; }
  const Semaphore& parallel_permits() const { return parallel_; }
  const Semaphore& exclusive_permit() const { return exclusive_; }

  // Enters the tool under its identifier and its own name, each only when
  // that key is still free.
  void know(const std::shared_ptr<const agent::Tool>& tool);
  std::shared_ptr<const agent::Tool> known(const std::string& key) const;
  std::vector<std::string> known_keys() const;  // in byte order
  // Records a call under the tool's own name when the name is a known key.
  std::optional<std::size_t> record_call(std::string id, const std::string& name, const json::Value& arguments);
  // A partial result with no content and the call list as details.
  void send_calls_update();

 private:
  std::shared_ptr<const CodemodeHost> host_;
  std::vector<std::shared_ptr<const HostFunction>> functions_;
  std::string call_id_;
  agent::ToolInvoker& executor_;
  agent::OnToolUpdate progress_;
  CancellationToken calls_token_;
  mutable Guarded<std::map<std::string, std::shared_ptr<const agent::Tool>>> known_;
  CallList calls_;
  Semaphore parallel_;
  Semaphore exclusive_{1};
};

}  // namespace zelto::codemode
