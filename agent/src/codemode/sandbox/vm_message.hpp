// What crosses between a script thread and its host: the script's messages
// and the host's replies to its calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zelto::codemode {

// The script calls a tool (global false) or a host global (global true).
struct Call {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> args;  // JSON; absent when the argument was undefined
  bool global = false;
  friend bool operator==(const Call&, const Call&) = default;
};

// A piece of the script's output text.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

// An image the script outputs: base64 data without white space.
struct Image {
  std::string data;
  friend bool operator==(const Image&, const Image&) = default;
};

// The script finished: its store() writes and the JSON of its result.
struct Done {
  std::string writes;
  std::optional<std::string> value;
  friend bool operator==(const Done&, const Done&) = default;
};

// The script failed: a JSON object with some of "name", "message", "stack".
struct Failed {
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

// The script thread itself failed (plain text).
struct VmError {
  std::string message;
  friend bool operator==(const VmError&, const VmError&) = default;
};

// Every text in a message is valid UTF-8.
using VmMessage = std::variant<Call, Text, Image, Done, Failed, VmError>;

// The host's answer to one Call. With ok the payload is the result's JSON
// (absent for no value); without ok it is the error message.
struct HostReply {
  std::uint64_t id = 0;
  bool ok = false;
  std::optional<std::string> payload;
};

}  // namespace zelto::codemode
