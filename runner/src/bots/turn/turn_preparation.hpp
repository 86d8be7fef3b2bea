// The steps a turn takes before its agent loop runs: the chat's recent
// attachments made available, the compaction decision, steering messages
// that waited moved into the transcript, the routine-check prefix, and the
// choice of the text that follows the transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class TurnServices;

inline constexpr std::string_view kFilesTarget = "zelto::files";
inline constexpr std::string_view kFetchingAttachment = "fetching an attachment";
inline constexpr std::string_view kMakingImages = "making attachments' images for the model";
inline constexpr std::string_view kFetchingAttachmentAgain = "fetching an attachment; trying again";

// Each attachment the files folder lacks is fetched, one at a time, a
// failure logged (an id that is not one plain file name is refused); then,
// for a model that takes images, the images not prepared yet are prepared
// in one blocking job.
// A fetch that fails because the file could not be written here (a full
// disk, an I/O error) is tried again after each of
// `store::local_write_retry_steps` unless `cancel` ends the turn first: space
// that returns within about a minute still brings the file into this turn,
// and a later turn fetches what is still missing.
Task<void> make_attachments_available(app::App& app, TurnServices& services,
                                      const std::vector<chat::Attachment>& attachments, bool accepts_images,
                                      CancellationToken cancel);

// A: each attachment of the user's messages among the chat's newest 400
// (newest message first) that the files folder lacks is fetched, one at a
// time, a failure logged; then, for a model that takes images, the images
// not prepared yet are prepared in one blocking job.
Task<void> fetch_turn_attachments(app::App& app, TurnServices& services, std::string chat_id, roster::Bot bot,
                                  CancellationToken cancel);

// Compaction on unless ZELTO_COMPACTION is "0".
agent::CompactionSettings turn_compaction_settings(app::App& app);

// ceil(prompt bytes / 4) + the context estimate > window − reserve
// (saturating at 0); never with a window of 0. Used before the turn and by
// its mid-turn check.
bool is_over_context_budget(std::string_view system_prompt, std::span<const agent::AgentMessage> context,
                            std::uint64_t context_window, std::uint64_t reserve_tokens);

// A backlog of this many messages after the bot's compaction point
// compacts the whole transcript before the turn.
inline constexpr std::int64_t kBacklogLimit = 401;

enum class PreTurnCompaction : std::uint8_t { none, whole_transcript, turn_context };

PreTurnCompaction choose_pre_turn_compaction(bool enabled, std::int64_t backlog, bool over_budget);

// The compactions a turn runs before its loop; the compaction of chats
// implements them.
class TurnCompactor {
 public:
  virtual ~TurnCompactor() = default;
  // Builds the bot's context from the whole transcript and compacts it.
  virtual Task<agent::CompactionOutcome> compact_whole_transcript(app::App& app, const chat::Chat& chat,
                                                                  const roster::Bot& bot,
                                                                  CancellationToken cancel) = 0;
  // Compacts the turn's context with the turn's own system prompt and
  // tools (the memory flush runs in the conversation).
  virtual Task<agent::CompactionOutcome> compact_turn_context(
      app::App& app, const chat::Chat& chat, const roster::Bot& bot, std::span<const agent::AgentMessage> context,
      std::string_view system_prompt, std::span<const std::shared_ptr<const agent::Tool>> tools,
      CancellationToken cancel) = 0;
};

// What the compaction step needs of the turn; what it refers to must
// outlive the awaited step.
struct PreTurnCompactionInput {
  const chat::Chat& chat;
  const roster::Bot& bot;
  std::span<const agent::AgentMessage> context;
  std::string_view system_prompt;
  std::span<const std::shared_ptr<const agent::Tool>> tools;
  std::uint64_t context_window = 0;
  agent::CompactionSettings settings;
};

// B: runs the compaction due, if any, logging the outcome. True when the
// chat was compacted: the caller reads the chat again and rebuilds its
// context.
Task<bool> compact_before_turn(app::App& app, TurnCompactor& compactor, const PreTurnCompactionInput& input,
                               CancellationToken cancel);

// C: in a direct chat, promotes the user's complete messages after the
// job's trigger that waited for this turn. True when any was promoted.
bool promote_waiting_steering(app::App& app, const chat::Chat& chat, const roster::Job& job);

inline constexpr std::string_view kCheckStopped = "Stopped before the check ran.";
inline constexpr std::string_view kCheckFoundNothing = "[Your check found nothing new. The user started this run by hand.]";

// D: the routine-check prefix of a routine run: from the job's report, or
// from running the routine's own check (once the routine is free, polled
// every 250 ms); none without a check. The run itself always goes on.
Task<std::optional<std::string>> routine_check_prefix(app::App& app, TurnServices& services, roster::Job job,
                                                      std::optional<roster::Routine> routine,
                                                      CancellationToken cancel);

// E: the group round prompt for a "room_turn" job, else the command note,
// else the check prefix.
std::optional<std::string> choose_turn_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot,
                                              const roster::Job& job, std::optional<std::string> command_note,
                                              std::optional<std::string> check_prefix);

}  // namespace zelto::turn
