// What marketplace.reload and models.reload answer: their document fetched
// again now, whatever its age.
#pragma once

#include <utility>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::local_api {

// {changed, updated}: whether a newer document came into force and the
// `updated` of the one in force after the fetch; a failed fetch answers
// its own text. `source` is one of the App's document sources (the model
// catalog, the marketplace index), which outlives the call.
template <class Source>
Task<MethodOutcome> forced_refresh(Source& source) {
  Result<bool> changed = co_await source.refresh(true);
  if (!changed.ok()) co_return fail(changed.error().message());
  json::Object answer;
  answer.set("changed", *changed);
  answer.set("updated", source.current()->updated);
  co_return json::Value(std::move(answer));
}

}  // namespace zelto::local_api
