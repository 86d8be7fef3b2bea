// A chat message's and a message body's three readers (text, value tree, document node), for the
// tables that read each input all three ways.
#pragma once

#include "runner/src/state/records/chat/body.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::testing {

inline const RecordReaders<chat::Message> message_readers{&chat::read_message_json, &chat::read_message_value,
                                                          &chat::read_message_content};

inline const RecordReaders<chat::Body> body_readers{&chat::read_body_json, &chat::read_body_value,
                                                    &chat::read_body_content};

}  // namespace zelto::testing
