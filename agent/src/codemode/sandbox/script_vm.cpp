#include "agent/src/codemode/sandbox/script_vm.hpp"

#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "agent/src/codemode/sandbox/bridge.hpp"
#include "agent/src/codemode/sandbox/prelude_load.hpp"
#include "agent/src/codemode/sandbox/quickjs_value.hpp"

namespace zelto::codemode {
namespace {

struct RuntimeDeleter {
  void operator()(JSRuntime* rt) const { JS_FreeRuntime(rt); }
};
struct ContextDeleter {
  void operator()(JSContext* ctx) const { JS_FreeContext(ctx); }
};

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The handler only reads the host's flag: the time limit is the host's.
int read_interrupt_flag(JSRuntime*, void* opaque) {
  return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The machine of one run. Members are destroyed in reverse order: the API
// object, then the context and the runtime, then the bridge's state with
// its copy of the message sender.
class ScriptVm {
 public:
  ScriptVm(const ScriptJob& job, std::string_view prelude, const PendingJobRunner& run_pending_job,
           Sender<VmMessage> messages, Receiver<HostReply>& replies, const std::atomic<bool>& interrupted)
      : job_(job),
        prelude_(prelude),
        run_pending_job_(run_pending_job),
        replies_(replies),
        interrupted_(interrupted),
        bridge_{std::move(messages)} {}

  // The error text that ends the run, or nullopt for a quiet end.
  std::optional<std::string> run() {
    runtime_.reset(JS_NewRuntime());
    if (!runtime_) return std::string(kCannotStartQuickJs) + "the runtime could not be made";
    JS_SetMemoryLimit(runtime_.get(), job_.memory_limit);
    JS_SetMaxStackSize(runtime_.get(), kScriptVmStackBytes);
    JS_SetInterruptHandler(runtime_.get(), read_interrupt_flag, const_cast<std::atomic<bool>*>(&interrupted_));
    // No module loader, no std/os helpers, and no JS_SetCanBlock, so
    // Atomics.wait throws.
    context_.reset(JS_NewContext(runtime_.get()));
    if (!context_) return std::string(kCannotStartQuickJs) + "the context could not be made";
    JS_SetContextOpaque(context_.get(), &bridge_);

    auto loaded = load_codemode_prelude(context_.get(), job_, bridge_, prelude_);
    if (!loaded.ok()) return quiet_if_interrupted(loaded.error().message());
    if (!*loaded) return std::nullopt;  // the load reported the failure
    api_ = std::move(**loaded);
    return drive_jobs();
  }

 private:
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

  std::optional<std::string> quiet_if_interrupted(std::string error) const {
    if (interrupted()) return std::nullopt;
    return error;
  }

  std::optional<std::string> thrown_error(JSContext* ctx, std::string_view prefix) {
    auto exception = quickjs::take_exception(ctx);
    if (interrupted()) return std::nullopt;
    return std::string(prefix) + quickjs::describe_thrown(ctx, exception.get());
  }

  quickjs::Value call_api(const char* name, int argc, JSValueConst* argv) {
    JSContext* ctx = context_.get();
    quickjs::Value method(ctx, JS_GetPropertyStr(ctx, api_.get(), name));
    if (method.is_exception()) return method;
    return quickjs::Value(ctx, JS_Call(ctx, method.get(), api_.get(), argc, argv));
  }

  // Runs the queued promise jobs one at a time; the flag is read between
  // them, so a stopped script runs no further reaction.
  std::optional<std::string> run_pending_jobs(bool& failed) {
    failed = false;
    for (;;) {
      if (interrupted()) break;
      JSContext* job_context = nullptr;
      int ran = run_pending_job_ ? run_pending_job_(runtime_.get(), &job_context)
                                 : JS_ExecutePendingJob(runtime_.get(), &job_context);
      if (ran == 0) break;
      if (ran < 0) {
        failed = true;
        return thrown_error(job_context, kJobFailedPrefix);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> drive_jobs() {
    JSContext* ctx = context_.get();
    for (;;) {
      bool failed = false;
      auto job_error = run_pending_jobs(failed);
      if (failed) return job_error;
      if (interrupted() || bridge_.reported) return std::nullopt;

      auto answer = call_api("stalled", 0, nullptr);
      if (answer.is_exception()) return thrown_error(ctx, "");
      if (bridge_.reported) return std::nullopt;
      auto state = JS_IsString(answer.get()) ? quickjs::to_text(ctx, answer.get()) : std::nullopt;
      if (state != "waiting") return std::string(kEndedWithoutResult);

      // Replies are read only now: the queue is empty and a call is pending.
      auto reply = replies_.receive_blocking();
      if (!reply) return std::nullopt;  // the host dropped its sender
      const std::string payload = reply->payload.value_or("");
      quickjs::Value payload_text = quickjs::new_string(ctx, payload);
      if (payload_text.is_exception()) return thrown_error(ctx, "");
      JSValue arguments[4] = {JS_NewFloat64(ctx, static_cast<double>(reply->id)), JS_NewBool(ctx, reply->ok),
                              JS_NewBool(ctx, reply->payload.has_value()), payload_text.get()};
      auto settled = call_api("settle", 4, arguments);
      if (settled.is_exception()) return thrown_error(ctx, "");
    }
  }

  const ScriptJob& job_;
  std::string_view prelude_;
  const PendingJobRunner& run_pending_job_;
  Receiver<HostReply>& replies_;
  const std::atomic<bool>& interrupted_;
  BridgeState bridge_;
  std::unique_ptr<JSRuntime, RuntimeDeleter> runtime_;
  std::unique_ptr<JSContext, ContextDeleter> context_;
  quickjs::Value api_;
};

}  // namespace

void drive_script_jobs(ScriptJob job, Sender<VmMessage> messages, Receiver<HostReply> replies,
                       std::shared_ptr<std::atomic<bool>> interrupted, std::string_view prelude,
                       const PendingJobRunner& run_pending_job) {
  Sender<VmMessage> own = messages;
  std::optional<std::string> error;
  try {
    ScriptVm vm(job, prelude, run_pending_job, std::move(messages), replies, *interrupted);
    error = vm.run();
  } catch (...) {
    // QuickJS throws nothing; anything that escapes is a fault of ours.
    error = std::string(kVmPanicked);
  }
  // The freed machine's pages go back to the system before the next
  // script of the turn may start: a run's peak is not kept for the life of
  // the process.
  release_free_memory();
  job = ScriptJob();
  if (error) (void)own.send_blocking(VmError{std::move(*error)});
}

}  // namespace zelto::codemode
