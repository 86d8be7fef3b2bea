/*
 * Turns a chat event into a sealed notice and hands it to the relay from a detached task.
 * send_push_notice asks on the blocking pool whether the notice is wanted; send_worthy_push_notice
 * then loads the keys and the relay, builds and seals the notice, and spawns push_chat_notice with
 * a SealedPush that owns its data. That task waits, asks again before each token request and each
 * POST, and retries with growing pauses until the relay accepts, refuses for good or the window
 * closes.
 */
#include "runner/src/devices/push/notice_delivery.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/devices/push/push_sealing.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::push {
namespace {

constexpr std::string_view group_kind = "group";

// What one delivery task carries: everything it needs without asking the
// App again, but the checks of each attempt.
struct SealedPush {
  identity::AccountKey account_key;
  std::string relay;
  keys::MachineKeys machine_keys;
  std::string chat_id;
  std::optional<std::string> message_id;
  std::vector<std::uint8_t> sealed;
};

std::optional<std::string> notice_subtitle(app::App& app, const chat::Chat& chat) {
  if (chat.meta.kind != group_kind) return std::nullopt;
  // A title of nothing but white space counts as none and falls through to the bots' names; any
  // other title is returned untrimmed.
  if (chat.meta.title && !text::trim_unicode(*chat.meta.title).empty()) return *chat.meta.title;
  std::string names;
  for (const std::string& bot_id : chat.meta.bot_ids) {
    if (!names.empty()) names += ", ";
    names += jobs::bot_display_name(app, bot_id);
  }
  return names;
}

// The sealed notice, its body halved while it is too large; none when a
// seal fails (the first failure is logged).
std::optional<std::vector<std::uint8_t>> seal_fitting(const identity::AccountKey& key, chat::PushNotice notice) {
  auto sealed = seal_push_notice(key, notice);
  if (!sealed.ok()) {
    log::warn(push_log_target, sealing_push_text, {{"error", sealed.error()}});
    return std::nullopt;
  }
  // Each round cuts the body already cut and seals it anew, since the size is known only after
  // sealing. A body of 280 characters becomes 140 and the ellipsis, 141 in all, then 71, 36 and 19
  // while the notice stays too large. As 19 is not above 20 the loop ends there, and the last seal
  // is returned whatever its size.
  while (sealed->size() > max_sealed_notice_size) {
    const std::size_t chars = count_chars(notice.body);
    if (chars <= min_shrunk_body_chars) break;
    notice.body = cut_notice_body(notice.body, chars / 2);
    sealed = seal_push_notice(key, notice);
    if (!sealed.ok()) return std::nullopt;
  }
  return std::move(*sealed);
}

bool still_wanted(app::App& app, const SealedPush& push) {
  const std::optional<identity::AccountKey> key = identity::load_account_key(app);
  // The bytes were sealed under the key held at build time. Once this machine has no account key,
  // or another one, the notice is dropped rather than sent for an identity that no longer applies.
  if (!key || *key != push.account_key) return false;
  return message_push_worthy(app, push.chat_id, push.message_id);
}

// A refusal that another attempt would not change.
bool is_final_refusal(const relay::RelayCallError& error) {
  // 401 and 429 are kept out because a new token or a later moment can change the answer. A 5xx
  // status, or a failure that carries no status at all, is not final either and is tried again.
  return error.status && *error.status >= 400 && *error.status <= 499 && *error.status != 401 &&
         *error.status != 429;
}

std::uint64_t queued_count(const json::Value& reply) {
  const json::Value* queued = reply.find("queued");
  return queued == nullptr ? 0 : queued->as_u64().value_or(0);
}

double seconds_of(Clock::Duration duration) { return std::chrono::duration<double>(duration).count(); }

Task<void> push_chat_notice(std::shared_ptr<app::App> app, SealedPush push) {
  Clock& clock = app::clock(*app);
  // The first check comes after this delay, so a chat read within three seconds sends nothing. The
  // window is measured from the end of the delay, not from the event.
  co_await clock.sleep_until(clock.now() + first_push_delay);
  const Clock::TimePoint deadline = clock.now() + push_window;
  Clock::Duration retry = first_push_retry;
  // Encoded once and copied into each call, so a retry posts the same sealed bytes under the same
  // nonce.
  const std::string body = relay::relay_json_body(json::Object{{"ciphertext", encode_base64url(push.sealed)}});
  // Every notice ends with a line: pushed, refused, given up or no longer
  // wanted, so none goes missing unseen. Asked on the blocking pool: it
  // reads the store.
  auto wanted = [&]() -> Task<bool> {
    if (co_await run_blocking([&] { return still_wanted(*app, push); })) co_return true;
    log::debug(push_log_target, unwanted_text);
    co_return false;
  };
  for (;;) {
    if (!co_await wanted()) co_return;
    relay::RelayCallError failure;
    auto token = co_await sync::relay_token_or_attest(*app, push.relay, push.machine_keys);
    if (token.ok()) {
      // Asked a second time because fetching the token may have taken a while, in which the chat
      // can have been opened or the card answered.
      if (!co_await wanted()) co_return;
      relay::RelayCall call;
      call.method = "POST";
      call.url = push.relay + "/v1/push";
      call.bearer = std::move(*token);
      call.body = body;
      auto reply = co_await relay::send_relay_call(relay_link::relay_client(*app).client_state(), std::move(call));
      if (reply.ok()) {
        log::debug(push_log_target, pushed_text, {{"queued", queued_count(*reply)}});
        co_return;
      }
      failure = std::move(reply).error();
    } else {
      failure = std::move(token).error();
    }
    if (is_final_refusal(failure)) {
      log::debug(push_log_target, pushing_text, {{"error", failure.message}});
      co_return;
    }
    // Without this the next round could be given the refused token again; forgetting it makes
    // relay_token_or_attest obtain another.
    if (failure.status == 401) relay_link::relay_client(*app).client_state().forget_relay_token();
    const Clock::Duration remaining = deadline - clock.now();
    if (remaining <= Clock::Duration::zero()) {
      log::warn(push_log_target, giving_up_text, {{"error", failure.message}});
      co_return;
    }
    // Clipped to the time left, so the last attempt falls on the deadline and not beyond it. If
    // attempts fail at once the pauses are 2, 4, 8 and 16 seconds, then 30 instead of 32, which
    // makes six attempts in the 60 seconds.
    const Clock::Duration wait = std::min(retry, remaining);
    log::debug(push_log_target, pushing_text, {{"error", failure.message}, {"retry_in", seconds_of(wait)}});
    co_await clock.sleep_until(clock.now() + wait);
    retry *= 2;
  }
}

}  // namespace

bool message_push_worthy(app::App& app, std::string_view chat_id, const std::optional<std::string>& message_id) {
  if (roster::is_chat_watched(app, chat_id)) return false;
  const std::optional<chat::Chat> chat = roster::find_chat(app, chat_id);
  if (!chat || chat->unread_count == 0) return false;
  if (!message_id) return true;
  // Read afresh from the transcript at each call: a card answered in the meantime has no attention
  // text any more, and a message that cannot be found is not worth a push either.
  const std::optional<chat::Message> message = roster::read_transcript_message(app, chat_id, *message_id);
  return message && attention_text(*message).has_value();
}

// chat, bot and text are borrowed across the suspension below, so the caller must keep them alive
// until this coroutine has finished. The delivery task that outlives it works on copies.
Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                            std::string_view text, std::optional<std::string> message_id) {
  if (!co_await run_blocking([&] { return message_push_worthy(*app, chat.meta.id, message_id); })) co_return;
  send_worthy_push_notice(std::move(app), chat, bot, text, std::move(message_id),
                          co_await boost::asio::this_coro::executor);
}

void send_worthy_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                             std::string_view text, std::optional<std::string> message_id,
                             const boost::asio::any_io_executor& executor) {
  const std::optional<identity::AccountKey> account_key = identity::load_account_key(*app);
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  const std::optional<identity::MachineFile> machine = identity::machine_record(*app);
  if (!account_key || !relay || !machine) return;
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!machine_keys.ok()) return;

  chat::PushNotice notice;
  notice.title = bot.name;
  notice.subtitle = notice_subtitle(*app, chat);
  notice.body = cut_notice_body(text, notice_body_chars);
  notice.chat_id = chat.meta.id;
  std::optional<std::vector<std::uint8_t>> sealed = seal_fitting(*account_key, std::move(notice));
  if (!sealed) return;

  SealedPush push{*account_key, *relay, std::move(*machine_keys), chat.meta.id, std::move(message_id),
                  std::move(*sealed)};
  spawn_detached(executor, push_chat_notice(std::move(app), std::move(push)));
}

}  // namespace zelto::push
