/*
 * Generates chat messages whose fields take awkward but well-formed values: empty and escaped
 * text, extreme numbers, nested JSON, absent optionals. message() is the outermost step and calls
 * body(), which builds on attachment(), command_run() and any_value(); text() and number() supply
 * the leaves. Draws come from one engine seeded in the constructor, so a value depends on the seed
 * and on the draws before it, and adding or reordering a draw changes everything after it.
 */
#include "runner/tests/support/random_chat_messages.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace zelto::testing {
namespace {

// Characters that stress the escaping: quotes, backslashes, every kind of
// control character, and multi-byte sequences of each length.
constexpr char32_t special_characters[] = {U'"',    U'\\',   U'/',    U'\0',   U'\x1f', U'\x07',   U'\b',
                                           U'\t',   U'\n',   U'\f',   U'\r',   U'\x7f', U'\u00e9', U'\u20ac',
                                           U'\u2026', U'\u00b7', U'\u2028', U'\u2029', U'\ufeff', U'\U0001f600',
                                           U'\U0010ffff'};

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither. The lead byte
// carries the top bits and each following byte six more. The euro sign U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

RandomChatMessages::RandomChatMessages(std::uint64_t seed, bool ordinary_numbers)
    : engine_(seed), ordinary_numbers_(ordinary_numbers) {}

std::string RandomChatMessages::text() {
  std::string out;
  // Empty text gets a branch of its own so that it turns up often. Otherwise the length is 0 to 15
  // code points, which can be up to 60 bytes.
  const std::size_t length = below(4) == 0 ? 0 : below(16);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t pick = below(10);
    if (pick < 5) {
      // Covers 0x20 to 0x7E, the printable ASCII characters, quote and backslash included.
      out += static_cast<char>(0x20 + below(0x5f));
    } else if (pick < 8) {
      append_utf8(out, special_characters[below(std::size(special_characters))]);
    } else {
      // The offset keeps the range at 0x80 to 0x10FFFF, past ASCII and up to the last code point.
      char32_t c = static_cast<char32_t>(0x80 + below(0x110000 - 0x80));
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // no surrogates in UTF-8
      append_utf8(out, c);
    }
  }
  return out;
}

std::optional<std::string> RandomChatMessages::maybe_text() {
  if (coin()) return std::nullopt;
  return text();
}

// Ordinary numbers are zero, timestamps, small integers and a spread of magnitudes, none of them
// negative. Without that setting any finite double can come out, including negative zero and
// subnormals.
double RandomChatMessages::number() {
  if (ordinary_numbers_) {
    switch (below(4)) {
      case 0:
        return 0.0;
      case 1:  // a timestamp with milliseconds
        // Adds up to 199,999,999.999 seconds in whole milliseconds, so the result stays below
        // 1.8e9.
        return 1.6e9 + static_cast<double>(below(200'000'000'000)) / 1000.0;
      case 2:
        return static_cast<double>(below(1000));
      default: {
        // The mantissa lies in [1, 2) in steps of 2^-30, and the power of ten runs from -4 to 14.
        const double mantissa = 1.0 + static_cast<double>(below(1u << 30)) / static_cast<double>(1u << 30);
        const double value = mantissa * std::pow(10.0, static_cast<double>(below(19)) - 4.0);
        return value >= 1e15 ? value / 10.0 : value;  // stay below 10^16 after rounding
      }
    }
  }
  for (;;) {
    // Takes the engine's 64 bits as a double. Patterns with all exponent bits set are infinities
    // or NaNs, which JSON cannot express, so they are drawn again.
    const double value = std::bit_cast<double>(engine_());
    if (std::isfinite(value)) return value;
  }
}

json::Value RandomChatMessages::any_value(int depth) {
  // From depth 3 on the last two kinds, array and object, are out of reach, which ends the
  // recursion. Counting from 0, containers occur at depths 0 to 2 and hold at most three entries
  // each.
  const std::size_t kinds = depth >= 3 ? 6 : 8;
  switch (below(kinds)) {
    case 0:
      return json::Value();
    case 1:
      return json::Value(coin());
    case 2:
      // A random shift of 0 to 63 spreads the values over all bit lengths; unshifted draws would
      // nearly all be huge.
      return json::Value(static_cast<std::uint64_t>(engine_() >> below(64)));
    case 3:
      // Shifting by at least one makes the draw fit a signed 64-bit integer. Negating and then
      // subtracting one cannot overflow: 0 becomes -1, and 2^63 - 1 becomes -2^63, the smallest
      // value.
      return json::Value(-static_cast<std::int64_t>(engine_() >> (1 + below(63))) - 1);
    case 4:
      return json::Value(number());
    case 5:
      return json::Value(text());
    case 6: {
      json::Array array;
      for (std::size_t i = below(4); i > 0; --i) array.push_back(any_value(depth + 1));
      return json::Value(std::move(array));
    }
    default: {
      json::Object object;
      for (std::size_t i = below(4); i > 0; --i) object.set(text(), any_value(depth + 1));
      return json::Value(std::move(object));
    }
  }
}

chat::Attachment RandomChatMessages::attachment() {
  chat::Attachment a;
  a.id = text();
  a.name = text();
  a.mime = text();
  a.size = engine_() >> below(64);
  // The cast keeps the low 32 bits, so any width can occur, zero included.
  if (coin()) a.width = static_cast<std::uint32_t>(engine_());
  if (coin()) a.height = static_cast<std::uint32_t>(engine_());
  return a;
}

chat::CommandRun RandomChatMessages::command_run() {
  chat::CommandRun run;
  run.session_id = maybe_text();
  run.command = text();
  // The state is a string, so arbitrary text is tried beside the listed states.
  run.state = coin() ? std::string(chat::run_state::all[below(chat::run_state::all.size())]) : text();
  run.prompt = maybe_text();
  run.handed_over = coin();
  run.output = maybe_text();
  run.outcome = maybe_text();
  run.device = maybe_text();
  run.reason = maybe_text();
  run.rule = maybe_text();
  run.decision = maybe_text();
  return run;
}

// The caller chooses the kind, so a loop counter covers all five bodies in turn; the remainder
// accepts any number, and 7 gives a handoff like 2.
chat::Body RandomChatMessages::body(std::size_t kind) {
  switch (kind % 5) {
    case 0: {
      chat::TextBody body;
      body.text = text();
      for (std::size_t i = below(3); i > 0; --i) body.attachments.push_back(attachment());
      for (std::size_t i = below(3); i > 0; --i) body.mentions.push_back(text());
      return body;
    }
    case 1: {
      chat::ToolBody body;
      body.name = text();
      body.summary = text();
      body.detail = text();
      body.is_running = coin();
      body.call_id = text();
      body.arguments = any_value();
      body.result = maybe_text();
      body.is_error = coin();
      body.description = maybe_text();
      body.target_bot_id = maybe_text();
      body.script_command = maybe_text();
      if (coin()) body.run = command_run();
      return body;
    }
    case 2:
      // Braced initialisers are evaluated left to right, so the order of these draws is fixed.
      return chat::HandoffBody{text(), text(), text()};
    case 3:
      return chat::NoticeBody{text(), maybe_text()};
    default: {
      chat::PermissionBody body;
      body.plugin_id = text();
      body.plugin_name = text();
      body.tool = text();
      body.summary = text();
      body.arguments = any_value();
      body.decision = text();
      body.reason = maybe_text();
      body.rule = maybe_text();
      body.command = maybe_text();
      body.link = maybe_text();
      body.code = maybe_text();
      return body;
    }
  }
}

// Author, state and body are picked independently, so combinations a real chat may not produce
// occur too, such as a notice that is still streaming.
chat::Message RandomChatMessages::message(std::size_t body_kind) {
  chat::Message m;
  m.id = text();
  m.chat_id = text();
  switch (below(3)) {
    case 0:
      m.author = chat::YouAuthor{};
      break;
    case 1:
      m.author = chat::BotAuthor{text()};
      break;
    default:
      m.author = chat::SystemAuthor{};
  }
  m.body = body(body_kind);
  switch (below(4)) {
    case 0:
      m.state = chat::ThinkingState{};
      break;
    case 1:
      m.state = chat::StreamingState{};
      break;
    case 2:
      m.state = chat::CompleteState{};
      break;
    default:
      m.state = chat::FailedState{text()};
  }
  m.created_at = number();
  // Drawn apart from created_at, so it can be the earlier of the two.
  if (coin()) m.promoted_at = number();
  return m;
}

}  // namespace zelto::testing
