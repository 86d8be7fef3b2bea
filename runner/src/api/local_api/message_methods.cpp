/*
 * Sends, lists and searches chat messages and finds the files attached to them. A send imports its
 * files, looks for an earlier message under the same id and only then hands over to the jobs
 * layer, which stores it and answers the message. Listing reads the local store first and turns to
 * the relay for one older page when the store runs short. Fetching a file or older history goes
 * through one shared relay access, and history fetches also carry a lock. Store and file work runs
 * through blocking calls, off the coroutines.
 */
#include "runner/src/api/local_api/message_methods.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/alnum_words.hpp"
#include "base/src/text/word_match.hpp"
#include "base/src/text/lower_case.hpp"
#include "runner/src/devices/relay/relay_attachment.hpp"
#include "runner/src/devices/sync/history_backfill.hpp"
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/jobs/send_message.hpp"
#include "runner/src/state/files/attachment_import.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/message_search.hpp"
#include "runner/src/state/store/search_snippet.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/chat/outgoing_file.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view log_target = "zelto::local_api";
constexpr std::string_view fetching_older_text = "fetching older messages";
constexpr std::string_view no_such_chat_text = "No such chat";
// A missing limit takes the default and a given one is clamped to 1 up to the maximum. For pages,
// none gives 60, 0 gives 1 and 500 gives 200; the search limits below work the same way.
constexpr std::uint64_t default_page = 60;
constexpr std::uint64_t max_page = 200;
constexpr std::uint64_t default_search_limit = 20;
constexpr std::uint64_t max_search_limit = 50;

// Shared by a new send and a repeated one, so a client that retries gets an answer of the same
// shape.
json::Value message_answer(const chat::Message& message) {
  json::Object answer;
  answer.set("message", chat::write_message_value(message));
  return answer;
}

// A retried send carries the id it had: the message stored under it in
// this chat by the user is the answer, and no second turn starts. Message
// ids are unique across chats, so an id another chat or author holds would
// be overwritten: it is refused.
std::optional<MethodOutcome> earlier_send(app::App& app, std::string_view chat_id, std::string_view message_id) {
  // An empty result means that the id is free and the send may go on; a filled one settles the
  // request, as an answer or as a failure. A failed read settles it too, since going on without
  // knowing who holds the id could overwrite a message.
  auto stored = store::read_message_by_id(app.store, message_id);
  if (!stored) return MethodOutcome(fail(std::move(stored).error().context(std::string(roster::reading_message_text))));
  if (!*stored) return std::nullopt;
  const chat::Message& message = **stored;
  // Both must match. If a bot's message in this same chat holds the id, the send is refused, just
  // as it is when the id belongs to another chat.
  if (message.chat_id == chat_id && chat::author_kind(message.author) == "you") {
    return MethodOutcome(message_answer(message));
  }
  return MethodOutcome(fail("Message id " + std::string(message_id) + " is already in use"));
}

Task<MethodOutcome> send(MethodCall call) {
  app::App& app = *call.app;
  const json::Value& params = call.params;
  // Before any file is imported, so a refused send leaves nothing behind.
  if (Status size = jobs::check_message_text_size(api_params::string_or_empty_param(params, "text")); !size) {
    co_return fail(std::move(size).error());
  }
  auto outgoing = chat::read_outgoing_files_param(api_params::find_param(params, "attachments"));
  if (!outgoing) co_return fail(std::move(outgoing).error());
  jobs::MessageToSend message;
  // In the list's order; the first failure ends the send, and the files
  // imported before it stay (a retry with their ids finds them).
  for (chat::OutgoingFile& file : *outgoing) {
    // The import runs outside this coroutine, so the closure carries its own share of the App and
    // its own copy of the file description.
    auto import = [held = call.app, file = std::move(file)] { return files::import_attachment_file(held->home, file); };
    auto imported = co_await run_blocking(std::move(import));
    if (!imported) co_return fail(std::move(imported).error());
    message.attachments.push_back(std::move(*imported));
  }
  message.text = api_params::string_or_empty_param(params, "text");
  message.mentions = api_params::id_list_param(params, "mentions");
  auto chat_id = api_params::require_string_param(params, "chat_id");
  if (!chat_id) co_return fail(std::move(chat_id).error());
  message.chat_id = std::move(*chat_id);
  message.message_id = api_params::optional_string_param(params, "message_id");
  // Only a client that chose an id can be retrying. For a chat that is not in the roster the
  // lookup is skipped, and send_user_message is left to deal with it.
  if (message.message_id && roster::find_chat(app, message.chat_id)) {
    // The closure refers to `message` in this frame. That holds because the coroutine is suspended
    // until the read ends, and `message` is moved away only by the send below.
    auto read_earlier = [&] { return earlier_send(app, message.chat_id, *message.message_id); };
    if (auto earlier = co_await run_blocking(std::move(read_earlier))) co_return std::move(*earlier);
  }
  auto sent = co_await jobs::send_user_message(call.app, std::move(message));
  if (!sent) co_return fail(std::move(sent).error());
  // Built from the message that the send returned, not from the request, so it shows what the jobs
  // layer made of it.
  co_return message_answer(*sent);
}

// The file's path, fetched from the relay first when this Device does not
// hold it.
Task<MethodOutcome> file_path(MethodCall call, relay::RelayMachineAccess& access) {
  app::App& app = *call.app;
  const json::Value* given = api_params::find_param(call.params, "attachment");
  // A missing parameter is read as JSON null, which leaves one place, the attachment reader, to
  // accept or refuse the value.
  auto attachment = chat::read_attachment_value(given == nullptr ? json::Value() : *given);
  if (!attachment) co_return fail(std::move(attachment).error());
  // Computed as a check: an id that yields no path ends the request before the relay is asked. The
  // path in the answer is the one the fetch returns.
  auto path = relay_link::attachment_file_path(app.home, attachment->id);
  if (!path) co_return fail(std::move(path).error());
  auto fetched = co_await relay::fetch_relay_attachment(app, access, *attachment);
  if (!fetched.ok()) co_return fail(std::move(fetched).error());
  json::Object answer;
  answer.set("path", fetched->string());
  co_return answer;
}

// One older page of the chat's history from the relay, as this machine.
Task<Status> fetch_older_messages(std::shared_ptr<app::App> app, relay::RelayMachineAccess& access,
                                  std::string chat_id, AsyncMutex history_lock) {
  // Relay URL, machine record and secret are looked up in that order, and each ends the fetch with
  // its own error before a token is requested. messages() logs such an error and does not pass it
  // to the client.
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  if (!relay) co_return fail(std::string(relay::no_relay_configured_text));
  std::optional<identity::MachineFile> machine = app->machine_record();
  if (!machine) co_return fail(std::string(relay::not_paired_text));
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!machine_keys.ok()) co_return fail(std::move(machine_keys).error());
  auto token = co_await access.relay_token_or_attest(*app, *relay, std::move(*machine_keys));
  if (!token.ok()) co_return fail(token.error().to_error());
  // The lock is handed on to the backfill and is not taken here, so getting the token happens
  // outside it. `machine` can be moved now because its secret was last needed for the keys above.
  auto stored = co_await sync::backfill_chat_history_page(app, *relay, std::move(*token), std::move(*machine),
                                                          std::move(chat_id), std::move(history_lock));
  if (!stored.ok()) co_return fail(stored.error().to_error());
  co_return ok_status();
}

// A short page of a chat whose older history is still on the relay fetches
// one page of it and reads the page again; when that fails the page is
// what the store holds and says there is no more, so that a client does
// not ask again and again.
Task<MethodOutcome> messages(MethodCall call, relay::RelayMachineAccess& access, AsyncMutex history_lock) {
  app::App& app = *call.app;
  auto chat_id = api_params::require_string_param(call.params, "chat_id");
  if (!chat_id) co_return fail(std::move(chat_id).error());
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(api_params::count_param(call.params, "limit").value_or(default_page), 1, max_page);
  std::optional<std::string> before;
  // A `before` that is not a string counts as not given, so the page is read without a bound.
  if (const json::Value* given = api_params::find_param(call.params, "before"); given != nullptr && given->is_string()) {
    before = given->as_string();
  }
  // No value means that the chat is unknown, which keeps it apart from a known chat with an empty
  // page. Both reads use the same `before` and `limit`, so the second covers the same stretch of
  // history, now with whatever the relay added.
  auto read_page = [&]() -> std::optional<roster::MessagesPage> {
    if (!roster::find_chat(app, *chat_id)) return std::nullopt;
    return roster::page_messages(app, *chat_id, before, limit);
  };
  std::optional<roster::MessagesPage> page = co_await run_blocking(read_page);
  if (!page) co_return fail(std::string(no_such_chat_text));
  auto has_mark = [&] { return app.has_history_mark(*chat_id); };
  // A full page needs nothing from the relay, so the mark is not even looked up. With a limit of
  // 60, 60 stored messages are answered directly, while 45 lead to a fetch if the chat still has
  // its mark. There is one fetch per request: a page that stays short is answered as it is.
  if (page->messages.size() < limit && co_await run_blocking(has_mark)) {
    const Status fetched = co_await fetch_older_messages(call.app, access, *chat_id, history_lock);
    if (fetched.ok()) {
      // The chat may have been deleted during the fetch. The second read then has no value, and
      // the page from the first read is answered.
      if (std::optional<roster::MessagesPage> again = co_await run_blocking(read_page)) page = std::move(again);
    } else {
      log::warn(log_target, fetching_older_text, {{"chat_id", *chat_id}, {"error", fetched.error()}});
      page->has_more = false;
    }
  }
  json::Array listed;
  listed.reserve(page->messages.size());
  for (const auto& message : page->messages) listed.push_back(chat::write_message_value(message));
  json::Object answer;
  answer.set("messages", std::move(listed));
  answer.set("has_more", page->has_more);
  co_return answer;
}

// A chat's search text: its title, then each known bot's name and
// description, joined by single spaces.
std::string chat_search_text(const roster::RosterState& state, const chat::Chat& chat) {
  // A chat titled "Plan" with a bot Ada described as "writes code" gives "Plan Ada writes code";
  // without a title it gives "Ada writes code", with no leading space. As it is one text, a query
  // may take one word from the title and another from a bot.
  std::string text = chat.meta.title.value_or("");
  auto append = [&text](std::string_view piece) {
    if (!text.empty()) text += ' ';
    text += piece;
  };
  for (const auto& bot_id : chat.meta.bot_ids) {
    const auto bot = std::find_if(state.bots.begin(), state.bots.end(), [&](const auto& b) { return b.id == bot_id; });
    // A chat can list a bot that this roster does not hold; such an id adds nothing to the text.
    if (bot == state.bots.end()) continue;
    append(bot->name);
    append(bot->description);
  }
  return text;
}

// The whole scan runs under the state lock, so chats and bots come from one consistent state; work
// added here lengthens the time others wait for it. Hits keep the roster's order, and the scan
// stops at the limit, so these are the first matches and not the best ones.
json::Array chat_hits(app::App& app, std::span<const std::string> words, std::uint64_t limit) {
  return app.state.with_lock([&](const roster::RosterState& state) {
    json::Array hits;
    for (const auto& chat : state.chats) {
      if (hits.size() >= limit) break;
      const std::string text = chat_search_text(state, chat);
      // Only the matching uses lowered text. The snippet is cut from the original, so it keeps the
      // capitals the user wrote.
      if (!text::holds_all_words(text::lower_full(text), words)) continue;
      json::Object hit;
      hit.set("chat_id", chat.meta.id);
      hit.set("snippet", store::make_search_snippet(text, words));
      hits.push_back(std::move(hit));
    }
    return hits;
  });
}

MethodOutcome search(app::App& app, const json::Value& params) {
  const std::string query = ZELTO_TRY(api_params::require_string_param(params, "query"));
  // The limit applies to each list by itself: 20 allows up to 20 chats and another 20 messages.
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(api_params::count_param(params, "limit").value_or(default_search_limit), 1, max_search_limit);
  const std::vector<std::string> words = text::split_alnum_words(query);
  json::Object answer;
  // A query without letters or digits, such as "?!", leaves no words to look for. It answers two
  // empty lists, not an error, and the store is not searched.
  if (words.empty()) {
    answer.set("chats", json::Array());
    answer.set("messages", json::Array());
    return answer;
  }
  json::Array chats = chat_hits(app, words, limit);
  const auto found = ZELTO_TRY(store::search_messages(app.store, query, limit));
  json::Array messages;
  for (const auto& hit : found) {
    // Rows whose chat is not in the roster are dropped, so a client is not pointed to a chat it
    // cannot open. This happens after the store applied the limit, so the list can be shorter than
    // the limit.
    if (!roster::find_chat(app, hit.chat_id)) continue;
    json::Object listed;
    listed.set("chat_id", hit.chat_id);
    listed.set("message_id", hit.message_id);
    listed.set("snippet", hit.snippet);
    listed.set("author", chat::write_author_value(hit.author));
    listed.set("created_at", hit.created_at);
    messages.push_back(std::move(listed));
  }
  answer.set("chats", std::move(chats));
  answer.set("messages", std::move(messages));
  return answer;
}

}  // namespace

// Both relay-backed handlers share the one `access` given here, so what it keeps serves file
// fetches and history fetches alike.
std::vector<MethodEntry> message_methods(std::shared_ptr<relay::RelayMachineAccess> access,
                                         std::optional<AsyncMutex> history_lock) {
  return {
      {"chats.send", send},
      {"files.path",
       [access](MethodCall call) -> Task<MethodOutcome> {
         // Held by the coroutine, so the access outlives the call.
         std::shared_ptr<relay::RelayMachineAccess> held = access;
         co_return co_await file_path(std::move(call), *held);
       }},
      {"chats.search", blocking_method(search)},
      {"chats.messages",
       [access, history_lock](MethodCall call) -> Task<MethodOutcome> {
         // Copies held by the coroutine, so both outlive the call.
         std::shared_ptr<relay::RelayMachineAccess> held = access;
         // Chosen on each call, since the App and its own lock are known only from the call; a
         // lock passed to message_methods takes precedence.
         AsyncMutex lock = history_lock ? *history_lock : call.app->history_lock;
         co_return co_await messages(std::move(call), *held, std::move(lock));
       }},
  };
}

}  // namespace zelto::local_api
