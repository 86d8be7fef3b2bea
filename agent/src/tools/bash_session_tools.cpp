/*
 * Lets a later call come back to a running session: one tool types into it, the other waits on it,
 * and both end by rendering what the session has printed. Each checks its arguments, finds the
 * session through the host and takes the read cursor before it waits, so output that arrives
 * during the wait is part of the answer. The wait returns a reason, which goes to the render
 * together with that cursor.
 */
#include "agent/src/tools/bash_session_tools.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/src/tools/key_text.hpp"
#include "agent/src/tools/required_arguments.hpp"
#include "agent/src/tools/tool_text.hpp"

namespace zelto::tools {
namespace {

// The same limit is stated in kBashOutputDescription and tested as a bare 300 in bash_output_wait,
// so the three change together.
constexpr Clock::Duration kLongestWait = std::chrono::seconds(300);

// The session a call names, or the failure text that tells the model it
// is gone.
Result<std::shared_ptr<BashSession>> find_session(CommandRunHost& host, const json::Value& arguments) {
  const json::Value* id = arguments.find("session_id");
  if (id == nullptr || !id->is_string()) return fail(std::string(kSessionIdRequired));
  // Trimmed, so an id passed with white space around it still finds its session.
  const std::string_view trimmed = text::trim_unicode(id->as_string());
  if (auto session = host.get(trimmed)) return session;
  return fail("No session " + std::string(trimmed) +
              ": it ended and its output was read, or it was stopped. Run the command again with bash if needed.");
}

}  // namespace

Clock::Duration bash_output_wait(const json::Value* wait_seconds) {
  if (wait_seconds == nullptr || !wait_seconds->is_number()) return Clock::Duration::zero();
  const double seconds = wait_seconds->as_f64().value_or(0);
  // Written as a negation so that NaN, for which the comparison is false, also gives no wait.
  if (!(seconds > 0)) return Clock::Duration::zero();
  // Capped before the cast, since a huge or infinite number of seconds would not fit the clock's
  // duration: 2.5 gives 2.5 s, while 300 and 1e12 both give 300 s.
  if (seconds >= 300) return kLongestWait;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

json::Value BashInputTool::parameters() const {
  json::Object properties;
  properties.set("session_id", schema_property("string", "The session id bash returned"));
  properties.set("text", schema_property("string", "What to type"));
  properties.set("enter", schema_property("boolean", "Press Enter after the text (default true)"));
  return object_schema(std::move(properties), json::Array{json::Value("session_id"), json::Value("text")});
}

Task<agent::ToolOutput> BashInputTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                               agent::OnToolUpdate) const {
  const json::Value* id = arguments.find("session_id");
  // Tested here as well as in find_session, so that a missing id is reported ahead of a missing
  // text.
  if (id == nullptr || !id->is_string()) co_return fail(std::string(kSessionIdRequired));
  const json::Value* text = arguments.find("text");
  if (text == nullptr || !text->is_string()) co_return fail(std::string(kTextRequired));
  std::string input = decode_key_text(text->as_string());
  auto found = find_session(*host_, arguments);
  if (!found) co_return std::move(found).error();
  std::shared_ptr<BashSession> session = std::move(*found);

  // Taken before anything is typed, so that an answer printed before the wait begins is still
  // rendered.
  const std::uint64_t cursor = bash_session_read_cursor(*session);
  // A session that has already ended gets no input; the wait below then returns at once and the
  // render reports the end.
  if (!bash_session_outcome(*session)) {
    const json::Value* enter = arguments.find("enter");
    // Added after the decoding, as the carriage return a terminal's Enter key sends. Only a
    // boolean false leaves it out: an absent, null or string value still presses Enter.
    if (!(enter != nullptr && enter->is_bool() && !enter->as_bool())) input += '\r';
    Status sent = send_session_input(*session, input);
    // Input that fails because the command ended meanwhile is no failure:
    // the end is reported below.
    if (!sent && !bash_session_outcome(*session)) co_return std::move(sent).error();
  }
  Clock& clock = session->clock();
  // There is no deadline, and the quiet period runs from now even if the command prints nothing,
  // so a silent command does not hold the call.
  const BashWaitReason reason = co_await wait_for_bash_session(
      session, clock.now(), bash_session_total_output(*session), quiet_, std::nullopt, false, std::move(cancel));
  // The lambda borrows this coroutine's locals, so it has to be awaited here and not detached.
  co_return co_await run_blocking(
      [&] { return render_bash_session(*session, host_.get(), cursor, reason, quiet_, false); });
}

json::Value BashOutputTool::parameters() const {
  json::Object properties;
  properties.set("session_id", schema_property("string", "The session id bash returned"));
  properties.set("wait_seconds",
                 schema_property("number", "How long to wait for it to finish or print more (default 0: return at once)"));
  return object_schema(std::move(properties), json::Array{json::Value("session_id")});
}

Task<agent::ToolOutput> BashOutputTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                                agent::OnToolUpdate) const {
  const json::Value* id = arguments.find("session_id");
  if (id == nullptr || !id->is_string()) co_return fail(std::string(kSessionIdRequired));
  const Clock::Duration wait = bash_output_wait(arguments.find("wait_seconds"));
  auto found = find_session(*host_, arguments);
  if (!found) co_return std::move(found).error();
  std::shared_ptr<BashSession> session = std::move(*found);

  const std::uint64_t cursor = bash_session_read_cursor(*session);
  // Output between the cursor and this total is shown, but does not count as something new to wait
  // for.
  const std::uint64_t start_total = bash_session_total_output(*session);
  Clock& clock = session->clock();
  const Clock::TimePoint now = clock.now();
  // With a wait of 0 the deadline is already reached, so the first pass returns. Otherwise the
  // quiet period starts only with new output: given 30 s and a first print at 4 s, the call may
  // settle from then on, while a silent command is waited out to 30 s.
  const BashWaitReason reason =
      co_await wait_for_bash_session(session, now, start_total, quiet_, now + wait, true, std::move(cancel));
  co_return co_await run_blocking(
      [&] { return render_bash_session(*session, host_.get(), cursor, reason, quiet_, false); });
}

}  // namespace zelto::tools
