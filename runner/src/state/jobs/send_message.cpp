/*
 * Takes a user's message from the client to the bots that answer it. send_user_message checks the
 * size, resolves mentions against a copy of the roster's bots, stores the message on the blocking
 * pool, offers it to a running turn and then starts the answer. A group chat gets rounds over its
 * bots, mentioned ones first; another chat gets one job for its first bot. The order matters:
 * nothing is steered or answered before the message is stored.
 */
#include "runner/src/state/jobs/send_message.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include <fmt/format.h>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/byte_size.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/relay_link/attachment_uploads.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/jobs/group_rounds.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::jobs {
namespace {

constexpr std::string_view log_target = "zelto::app";

// Letters and numbers of every kind (general categories L and N).
bool is_letter_or_number(UChar32 c) {
  // The ICU macros below give a negative value for ill-formed bytes, which therefore count as
  // neither letter nor number.
  return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The character that ends right before `end`; negative when the bytes are
// not a character.
UChar32 character_before(std::string_view text, std::size_t end) {
  UChar32 c = 0;
  std::int32_t offset = static_cast<std::int32_t>(end);
  // Steps back from the offset to the start of the character, never past byte 0.
  U8_PREV(bytes_of(text), 0, offset, c);
  return c;
}

UChar32 character_at(std::string_view text, std::size_t at) {
  UChar32 c = 0;
  std::int32_t offset = static_cast<std::int32_t>(at);
  U8_NEXT(bytes_of(text), offset, static_cast<std::int32_t>(text.size()), c);
  return c;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool contains(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool text_mentions(std::string_view text, std::string_view name) {
  // The search resumes one byte after a failed "@", so "@@Ann" still mentions Ann through its
  // second "@".
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (mention_matches_at(text, at, name)) return true;
  }
  return false;
}

bool is_complete_user_text(const chat::Message& message) {
  return std::holds_alternative<chat::YouAuthor>(message.author) &&
         std::holds_alternative<chat::CompleteState>(message.state);
}

void start_group_rounds(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                        const chat::Chat& chat, const chat::Message& stored) {
  // std::get throws for another kind of body; the message comes from send_user_message, which
  // always stores a TextBody.
  auto bots = bots_in_answer_order(*app, chat, std::get<chat::TextBody>(stored.body).mentions);
  if (bots.empty()) return;
  CancellationToken cancel;
  std::string round_id = new_round_id();
  // The rounds are tracked before they are spawned, so that a cancel by round id finds them from
  // the start. The bot id is empty because the entry stands for several bots.
  track_job(*app, TrackedJob{round_id, chat.meta.id, "", std::nullopt, std::nullopt, cancel});
  spawn_detached(executor, run_group_rounds(app, GroupRounds{chat.meta.id, stored.id, std::move(bots),
                                                             std::move(round_id), std::move(cancel)}));
}

}  // namespace

bool mention_matches_at(std::string_view text, std::size_t at, std::string_view name) {
  if (name.empty() || at >= text.size() || text[at] != '@') return false;
  // Keeps addresses from counting as mentions: in "mail@Ann" the "l" before the "@" refuses the
  // match.
  if (at > 0 && is_letter_or_number(character_before(text, at))) return false;
  const std::size_t start = at + 1;
  // Cannot wrap around: `at` lies inside the text, so start is at most its size.
  if (text.size() - start < name.size()) return false;
  // Ignoring ASCII case leaves the byte length unchanged, so a slice as long as the name is enough
  // to compare.
  if (!text::equal_ignoring_ascii_case(text.substr(start, name.size()), name)) return false;
  const std::size_t end = start + name.size();
  if (end == text.size()) return true;
  // The slice ended inside a character. character_at would find ill-formed bytes here, and the
  // check below would take them for the end of the name.
  if (is_continuation_byte(text[end])) return false;
  const UChar32 next = character_at(text, end);
  // For the name "Ann", "@Ann," matches while "@Anna" and "@Ann_2" do not.
  return next != '_' && !is_letter_or_number(next);
}

std::vector<std::string> resolve_mentions(std::span<const roster::Bot> bots, std::string_view text,
                                          std::span<const std::string> explicit_ids) {
  std::vector<std::string> kept;
  for (const std::string& id : explicit_ids) {
    // Ids that match no bot of the roster are dropped without an error.
    const bool is_bot = std::any_of(bots.begin(), bots.end(), [&](const roster::Bot& b) { return b.id == id; });
    if (is_bot && !contains(kept, id)) kept.push_back(id);
  }
  for (const roster::Bot& bot : bots) {
    // The count includes the bot itself, so more than one means a shared name. With bots "Max" and
    // "max", "@Max" mentions neither; an explicit id still reaches each of them.
    const auto same_name = std::count_if(bots.begin(), bots.end(), [&](const roster::Bot& other) {
      return text::equal_ignoring_ascii_case(other.name, bot.name);
    });
    if (same_name > 1 || contains(kept, bot.id)) continue;
    if (text_mentions(text, bot.name)) kept.push_back(bot.id);
  }
  return kept;
}

std::pair<std::vector<roster::Bot>, std::vector<roster::Bot>> partition_mentioned_bots(
    std::vector<roster::Bot> bots, std::span<const std::string> mention_ids) {
  std::pair<std::vector<roster::Bot>, std::vector<roster::Bot>> parts;
  // Each bot is moved into exactly one part, so both keep the input order.
  for (roster::Bot& bot : bots) {
    (contains(mention_ids, bot.id) ? parts.first : parts.second).push_back(std::move(bot));
  }
  return parts;
}

std::vector<roster::Bot> bots_in_answer_order(app::App& app, const chat::Chat& chat, std::span<const std::string> mention_ids) {
  std::vector<roster::Bot> bots;
  for (const std::string& id : chat.meta.bot_ids) {
    // Ids in the chat that the roster does not find are skipped, so the result can be empty.
    if (auto bot = roster::find_bot(app, id)) bots.push_back(std::move(*bot));
  }
  auto [mentioned, others] = partition_mentioned_bots(std::move(bots), mention_ids);
  for (roster::Bot& bot : others) mentioned.push_back(std::move(bot));
  return mentioned;
}

bool user_spoke_after(app::App& app, std::string_view chat_id, std::string_view anchor_message_id) {
  if (!roster::find_chat(app, chat_id)) return false;
  const auto after = store::read_messages_after(app.store, chat_id, anchor_message_id);
  if (!after.ok()) return false;
  // Bots' messages and the user's messages in another state than complete do not count.
  return std::any_of(after->begin(), after->end(), is_complete_user_text);
}

Status check_message_text_size(std::string_view text) {
  // Counts bytes, not characters; exactly 8388608 bytes still pass.
  if (text.size() <= max_message_text_bytes) return {};
  return fail(Error(fmt::format("The message is too long ({}); a message holds at most {} of text. Attach a long "
                                "text as a file instead.",
                                text::format_byte_size(text.size()), text::format_byte_size(max_message_text_bytes))));
}

Task<Result<chat::Message>> send_user_message(std::shared_ptr<app::App> app, MessageToSend message) {
  // Measured before trimming, so surrounding white space counts toward the limit.
  if (Status size = check_message_text_size(message.text); !size) co_return fail(std::move(size).error());
  const std::string text(text::trim_unicode(message.text));
  if (text.empty() && message.attachments.empty()) co_return fail(Error(std::string(empty_message_text)));
  // Copied under the lock so that the mention search runs without holding up the roster.
  const std::vector<roster::Bot> bots = app->roster.state.with_lock([](const roster::RosterState& s) { return s.bots; });
  std::vector<std::string> mentions = resolve_mentions(bots, text, message.mentions);
  const std::optional<chat::Chat> chat = roster::find_chat(*app, message.chat_id);
  if (!chat) co_return fail(Error(std::string(roster::unknown_chat_text)));

  // The uploads and the store write run on the blocking pool, off the
  // threads that serve connections.
  auto store_it = [&]() -> Result<chat::Message> {
    // Must come before the body is built, which moves the attachments out. A failed upload is only
    // logged, and the message is stored all the same.
    for (const chat::Attachment& attachment : message.attachments) {
      const Status uploaded = relay_link::upload_attachment(*app, message.chat_id, attachment.id);
      if (!uploaded) log::warn(log_target, uploading_attachment_text, {{"error", uploaded.error()}, {"name", attachment.name}});
    }
    chat::TextBody body{text, std::move(message.attachments), std::move(mentions)};
    chat::Message stored = roster::new_message(message.chat_id, chat::YouAuthor{}, std::move(body), app->clock);
    // Set before the write, so the stored message, the reply and the job all carry the client's
    // id.
    if (message.message_id && !message.message_id->empty()) stored.id = *message.message_id;
    // Only a stored message is answered: a failed write is the reply, and a
    // chat deleted meanwhile took the message with it.
    ZELTO_TRY_STATUS(roster::store_message(*app, stored, true));
    if (!roster::find_chat(*app, message.chat_id)) return fail(Error(std::string(roster::unknown_chat_text)));
    return stored;
  };
  // store_it refers to this coroutine's locals, which stay alive in its frame while it waits here.
  // Afterwards message has given up its attachments, but its chat id is still used below.
  Result<chat::Message> written = co_await run_blocking(std::move(store_it));
  if (!written) co_return fail(std::move(written).error());
  chat::Message stored = std::move(written).value();
  app->jobs.turns->steer_running_turn(*app, stored);

  // Fetched here because start_group_rounds runs on the blocking pool, outside any coroutine, and
  // needs an executor to spawn the rounds on.
  const auto executor = co_await boost::asio::this_coro::executor;
  if (chat->meta.kind == "group") {
    co_await run_blocking([&] { start_group_rounds(app, executor, *chat, stored); });
  } else if (!chat->meta.bot_ids.empty() && roster::find_bot(*app, chat->meta.bot_ids.front())) {
    // Only the chat's first bot answers, whatever the mentions say. If the roster does not know
    // it, the message stays stored and no job starts.
    roster::Job job = new_turn_job(*app, message.chat_id, chat->meta.bot_ids.front(), stored.id);
    co_await dispatch_job(app, std::move(job));
  }
  co_return stored;
}

}  // namespace zelto::jobs
