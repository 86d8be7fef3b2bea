// Where the chat and bot deletions stop the command runs they leave
// without an owner; the command-run machinery plugs in here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelto::app {

class App;

inline constexpr std::string_view stopped_deleted_text = "Stopped: its chat or bot was deleted";

class CommandRunControl {
 public:
  virtual ~CommandRunControl() = default;
  // Stops every run of the deleted chats and of the deleted bot (when
  // given), with the reason stopped_deleted_text.
  virtual void stop_runs_of_deleted_chat_or_bot(App& app, std::span<const std::string> chat_ids,
                                                const std::optional<std::string>& bot_id) = 0;
  // Stops every run of the chat with the reason "Stopped" (a chat stop).
  virtual void stop_chat_command_runs(App& app, std::string_view chat_id) = 0;
};

// No command runs in this build: nothing to stop.
class NoCommandRuns final : public CommandRunControl {
 public:
  void stop_runs_of_deleted_chat_or_bot(App&, std::span<const std::string>, const std::optional<std::string>&) override {}
  void stop_chat_command_runs(App&, std::string_view) override {}
};

}  // namespace zelto::app
