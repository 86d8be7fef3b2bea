// The conversation as the Responses API takes it: an `input` array of typed
// items (role messages, function calls, function-call outputs).
#pragma once

#include <span>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Pure; never fails. `messages` are the request transform's output.
// Assistant text (joined with nothing between) precedes the message's
// function calls; thinking and server blocks are not sent. With
// `images_in_separate_item`, images of tool results leave the outputs and
// follow the run of outputs in one user item, each group under its caption;
// else they stay inside the output as content items. No item carries an
// "id" or a "status".
json::Array build_responses_input(std::span<const AgentMessage> messages, bool images_in_separate_item);

}  // namespace zelto::agent
