// The local API's one table of methods, the registry that finds them by
// exact, case-sensitive name, and the one call that turns a request into
// its outcome: a JSON value (the reply's `result`) or a failure whose
// outermost message is the reply's error text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

// One call: the App it runs against, its params (null when the request had
// none) and the method name as received.
struct MethodCall {
  std::shared_ptr<app::App> app;
  json::Value params;
  std::string method;
};

using MethodOutcome = Result<json::Value>;
using MethodHandler = std::function<Task<MethodOutcome>(MethodCall)>;

// One method: its exact name and what answers it. Each file of a method
// group gives its entries in the order docs/local-api.md lists them.
struct MethodEntry {
  std::string_view name;
  MethodHandler handler;
};

// A method that works on the App's state and the local store and waits on
// nothing but their locks. It runs on the blocking pool: a store write or a
// file save never stalls the threads that serve every connection.
using BlockingMethod = MethodOutcome (*)(app::App& app, const json::Value& params);
MethodHandler blocking_method(BlockingMethod method);

// "unknown method {name}".
std::string unknown_method_text(std::string_view name);

// The local API's table: every method with this build's bindings, group
// by group in the order of docs/local-api.md. Names beginning with "sap."
// are not listed: they go to the SAP bridge.
std::span<const MethodEntry> api_methods();

class MethodRegistry {
 public:
  MethodRegistry() = default;
  explicit MethodRegistry(std::span<const MethodEntry> methods) { add(methods); }

  // Adds or replaces the method of that exact name.
  void add(std::string name, MethodHandler handler);
  // Adds or replaces each of them, in turn.
  void add(std::span<const MethodEntry> methods);
  // What answers every name that begins with "sap.".
  void set_sap_handler(MethodHandler handler) { sap_ = std::move(handler); }

  // The handler that runs the name: its own, the SAP bridge's for a "sap."
  // name, or none.
  const MethodHandler* find(std::string_view name) const;
  bool has_own_method(std::string_view name) const { return methods_.find(name) != methods_.end(); }

 private:
  std::map<std::string, MethodHandler, std::less<>> methods_;
  MethodHandler sap_;
};

// The table's methods, "sap." names going to the SAP bridge.
MethodRegistry standard_methods();

// Runs the one method the name selects. Logs the method name and the kind
// of outcome at debug level, never params or results (they carry keys).
Task<MethodOutcome> dispatch_api_request(const MethodRegistry& methods, MethodCall call);

}  // namespace zelto::local_api
