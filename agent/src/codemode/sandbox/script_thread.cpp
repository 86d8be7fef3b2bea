/*
 * Starts a script's operating-system thread and gives the host its handle. spawn_script_thread
 * makes a bounded channel for messages, an unbounded one for replies and a shared stop flag; one
 * set of ends goes to the launched body, the other into ScriptThread. The host then reads messages
 * and pushes replies until it calls end or drops the handle. The production thread is detached, so
 * end does not wait for it to finish.
 */
#include "agent/src/codemode/sandbox/script_thread.hpp"

#include <pthread.h>

#include <system_error>

#include "agent/src/codemode/sandbox/script_vm.hpp"
#include "base/src/base/quit_signals.hpp"

namespace zelto::codemode {
namespace {

void* run_thread_body(void* argument) {
  // Takes over the pointer that launch_codemode_thread releases, so the body is freed when the
  // thread returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  pthread_setname_np(pthread_self(), kScriptThreadName);
  (*body)();
  return nullptr;
}

// The thread's ends of the channels and its job, handed over whole.
struct ThreadStart {
  ScriptJob job;
  Sender<VmMessage> messages;
  Receiver<HostReply> replies;
  std::shared_ptr<std::atomic<bool>> interrupted;
};

}  // namespace

Status launch_codemode_thread(std::function<void()> body) {
  // std::thread cannot set a stack size.
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::system_category().message(error));
  int error = pthread_attr_setstacksize(&attributes, kScriptThreadStackBytes);
  if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (error == 0) {
    // A new thread inherits its creator's signal mask, so the guard's scope has to enclose
    // pthread_create.
    QuitSignalsBlocked quiet;
    // owned keeps the body until the thread exists; on failure the body is destroyed on return
    // without having run.
    error = pthread_create(&thread, &attributes, run_thread_body, owned.get());
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::system_category().message(error));
  owned.release();  // the thread owns it now
  return ok_status();
}

Result<ScriptThread> spawn_script_thread(ScriptJob job, const ThreadLauncher& launch) {
  auto [message_sender, message_receiver] = channel<VmMessage>(kScriptMessageCapacity);
  auto [reply_sender, reply_receiver] = unbounded_channel<HostReply>();
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  // std::function needs a copyable callable, so the closure shares the start data instead of
  // holding it. The body moves that data out and can therefore run only once.
  auto start = std::make_shared<ThreadStart>(
      ThreadStart{std::move(job), std::move(message_sender), std::move(reply_receiver), interrupted});
  Status started = launch([start] {
    drive_script_jobs(std::move(start->job), std::move(start->messages), std::move(start->replies),
                      std::move(start->interrupted));
  });
  if (!started.ok()) return fail("Cannot start the script's thread: " + started.error().message());
  return ScriptThread(std::move(reply_sender), std::move(message_receiver), std::move(interrupted));
}

ScriptThread::ScriptThread(UnboundedSender<HostReply> replies, Receiver<VmMessage> messages,
                           std::shared_ptr<std::atomic<bool>> interrupted)
    : replies_(std::move(replies)), messages_(std::move(messages)), interrupted_(std::move(interrupted)) {}

ScriptThread& ScriptThread::operator=(ScriptThread&& other) noexcept {
  if (this != &other) {
    // The run still held is ended first; otherwise its flag would be replaced while its thread
    // went on.
    end();
    replies_ = std::move(other.replies_);
    messages_ = std::move(other.messages_);
    interrupted_ = std::move(other.interrupted_);
  }
  return *this;
}

ScriptThread::~ScriptThread() { end(); }

Task<std::optional<VmMessage>> ScriptThread::next_message() { co_return co_await messages_.receive(); }

std::optional<VmMessage> ScriptThread::next_message_blocking() { return messages_.receive_blocking(); }

std::optional<VmMessage> ScriptThread::try_next_message() { return messages_.try_receive(); }

void ScriptThread::reply(HostReply reply) {
  // Empty after end, so a late reply does nothing.
  if (replies_) replies_->push(std::move(reply));
}

void ScriptThread::interrupt() {
  if (interrupted_) interrupted_->store(true);
}

void ScriptThread::end() {
  if (!interrupted_) return;  // moved from
  // The flag is set before the channels go, so a thread that stops waiting because of them can
  // find it already raised.
  interrupt();
  replies_.reset();
  messages_.close();
}

}  // namespace zelto::codemode
