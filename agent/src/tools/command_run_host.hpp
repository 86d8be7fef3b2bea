// The register of the commands that outlive their tool call, kept by
// whoever runs the tools (the Runner, for one chat and one bot).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zelto::tools {

class BashSession;

// The tools call it from the blocking pool, so a host may block on its
// storage.
class CommandRunHost {
 public:
  virtual ~CommandRunHost() = default;

  // Makes a new session known under its id; `tool_call_id` is the call
  // that started it. The host may end older running sessions to stay within
  // its limit. ("register" itself is a C++ keyword.)
  virtual void register_session(std::string_view tool_call_id, std::shared_ptr<BashSession> session) = 0;

  // The session known under the id for the host's chat and bot, or null.
  virtual std::shared_ptr<BashSession> get(std::string_view session_id) = 0;

  // The session's end has been reported to the model; get() of the id
  // finds nothing afterwards.
  virtual void finished(std::string_view session_id) = 0;
};

}  // namespace zelto::tools
