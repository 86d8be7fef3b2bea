// What the turn behind a bot's action has been about, told to the review
// model: the message that asked for the turn, the chat shortly before it or
// the routine it runs, the turn's steps so far and the user's latest words,
// plus the language the model is to answer in. Read-only: it reads the
// roster and the store and writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::review {

// The turn an action belongs to.
struct ReviewTurn {
  // The routine the turn runs, when it runs one.
  std::optional<roster::Routine> routine;
  // A message of the turn; the message that asked for it is at or before it.
  std::string anchor_id;
};

struct ReviewContext {
  // Blocks each ending in an empty line; empty when nothing was found.
  std::string text;
  // What completes "in the language" ("of the user's latest message").
  std::optional<std::string> hint;

  friend bool operator==(const ReviewContext&, const ReviewContext&) = default;
};

// The four bounded store reads the context is made of.
// read_messages_before with an empty `before_id` reads the chat's latest.
struct ReviewReads {
  std::function<Result<std::optional<chat::Message>>(std::string_view chat_id, std::string_view anchor_id)>
      find_turn_request;
  std::function<Result<store::MessagePage>(std::string_view chat_id, std::string_view before_id, std::uint64_t limit)>
      read_messages_before;
  std::function<Result<store::RecentMessages>(std::string_view chat_id, std::string_view after_id,
                                              std::uint64_t limit)>
      read_recent_after;
  std::function<Result<std::optional<std::string>>(std::string_view chat_id, std::string_view anchor_id)>
      find_latest_user_text;
};

// The reads on the App's store.
ReviewReads store_review_reads(app::App& app);

// None for a chat the roster lacks, a failed read of the turn's request or
// no request at or before the anchor. A later read that fails leaves its
// own block out and keeps the rest.
std::optional<ReviewContext> build_review_context(app::App& app, std::string_view chat_id, const ReviewTurn& turn);
std::optional<ReviewContext> build_review_context(app::App& app, std::string_view chat_id, const ReviewTurn& turn,
                                                  const ReviewReads& reads);

}  // namespace zelto::review
