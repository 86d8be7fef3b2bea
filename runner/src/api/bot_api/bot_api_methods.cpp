/*
 * Fills the registry with handlers that pass a call's app and params on to the method functions,
 * in three groups that can be registered separately. The services travel in shared pointers
 * captured by the handlers, so they outlive the register call. Methods that are coroutines are
 * awaited directly, while plain functions go through run_blocking or blocking_method.
 */
#include "runner/src/api/bot_api/bot_api_methods.hpp"

#include "base/src/base/async/blocking.hpp"
#include "runner/src/api/bot_api/auto_review_method.hpp"
#include "runner/src/api/bot_api/bot_memory_methods.hpp"
#include "runner/src/api/bot_api/bot_methods.hpp"
#include "runner/src/api/bot_api/routine_methods.hpp"

namespace zelto::bot_api {

using local_api::MethodCall;
using local_api::MethodOutcome;

// Each handler copies what it captured before its first wait, so that the
// call and the seams it holds live until the method has finished. Work that
// writes the store or a file runs on the blocking pool; it borrows the
// handler's frame, which waits for it.
void register_bot_methods(local_api::MethodRegistry& registry, BotApiSeams seams) {
  // The const covers only the set of pointers: the services they point to can still be called
  // through non-const methods, as bots_update does with the importer.
  auto shared = std::make_shared<const BotApiSeams>(std::move(seams));
  registry.add("bots.create", [shared](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<const BotApiSeams> own = shared;
    // bots_create gets the shared app and not a reference, because its template steps pass that
    // hold on to the job they dispatch.
    co_return co_await bots_create(std::move(call.app), std::move(call.params), *own);
  });
  registry.add("bots.update", [shared](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<const BotApiSeams> own = shared;
    co_return co_await run_blocking([&] { return bots_update(*call.app, call.params, *own->attachments); });
  });
  // These two use none of the seams, so the plain function is wrapped without a handler of its
  // own.
  registry.add("bots.delete", local_api::blocking_method(bots_delete));
  registry.add("auto_review.set", local_api::blocking_method(auto_review_set));
}

// `memory` and `runners` are dereferenced when a method is called, not here, so both must already
// be set in the seams passed in.
void register_bot_memory_methods(local_api::MethodRegistry& registry, BotApiSeams seams) {
  auto shared = std::make_shared<const BotApiSeams>(std::move(seams));
  registry.add("bots.memory", [shared](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<const BotApiSeams> own = shared;
    // The app is only borrowed: `call` stays in this handler's frame, and keeps the App alive,
    // until the awaited method ends. The params are moved, as the method holds them by value
    // across its own waits.
    co_return co_await bots_memory(*call.app, std::move(call.params), *own->memory, *own->runners);
  });
  registry.add("bots.memory.write", [shared](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<const BotApiSeams> own = shared;
    co_return co_await bots_memory_write(*call.app, std::move(call.params), *own->memory, *own->runners);
  });
}

void register_routine_methods(local_api::MethodRegistry& registry, BotApiSeams seams) {
  // Only the routine services are kept; the other seams are released when this function returns.
  auto routines = seams.routines;
  registry.add("routines.create", [routines](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<RoutineServices> own = routines;
    co_return co_await run_blocking([&] { return routines_create(*call.app, call.params, *own); });
  });
  registry.add("routines.update", [routines](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<RoutineServices> own = routines;
    co_return co_await run_blocking([&] { return routines_update(*call.app, call.params, *own); });
  });
  registry.add("routines.delete", [routines](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<RoutineServices> own = routines;
    co_return co_await run_blocking([&] { return routines_delete(*call.app, call.params, *own); });
  });
  registry.add("routines.run", [routines](MethodCall call) -> Task<MethodOutcome> {
    const std::shared_ptr<RoutineServices> own = routines;
    // Unlike create, update and delete above, this method is itself a coroutine, so it is awaited
    // without run_blocking and takes over the shared app.
    co_return co_await routines_run(std::move(call.app), std::move(call.params), *own);
  });
  registry.add("routines.describe", local_api::blocking_method(routines_describe));
}

}  // namespace zelto::bot_api
