/*
 * Works on the records passed in, taking no lock and saving nothing, so a caller that passes a
 * reference into the roster state must hold that lock itself. The two functions that edit a record
 * report whether it changed, which lets a caller skip a needless save. The UTF-8 helpers serve the
 * key label, whose cuts must fall between characters.
 */
#include "runner/src/state/roster/roster_helpers.hpp"

#include <algorithm>

#include "base/src/base/uuid.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::roster {

namespace {

// The byte length of the first `count` UTF-8 characters of `text`.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    // Steps over one lead byte, and the inner loop then takes its continuation bytes (10xxxxxx):
    // for "éa" a count of 1 gives 2, not 1.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return at;
}

// Where the last `count` UTF-8 characters of `text` begin.
std::size_t utf8_suffix_start(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen < count; ++seen) {
    // Text with fewer than `count` characters ends at 0, so the suffix is then the whole text.
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  }
  return at;
}

}  // namespace

bool fold_legacy_instructions(roster::Bot& bot) {
  const std::string instructions(text::trim_unicode(bot.instructions));
  if (instructions.empty()) return false;
  const std::string description(text::trim_unicode(bot.description));
  if (description.empty()) {
    bot.description = instructions;
  } else if (description == instructions || description.ends_with("\n\n" + instructions)) {
    // Text folded before, such as "Be brief", two line feeds and "Use tables" with the
    // instructions "Use tables", is not extended a second time.
    bot.description = description;
  } else {
    bot.description = description + "\n\n" + instructions;
  }
  // Emptying them makes a second call return false at the first test.
  bot.instructions.clear();
  return true;
}

bool upsert_device(std::vector<roster::Device>& devices, const roster::Device& device) {
  const auto found =
      std::find_if(devices.begin(), devices.end(), [&](const roster::Device& d) { return d.id == device.id; });
  if (found == devices.end()) {
    devices.push_back(device);
    return true;
  }
  if (*found == device) return false;
  *found = device;
  return true;
}

chat::Message new_message(std::string chat_id, chat::Author author, chat::Body body, const Clock& clock) {
  chat::Message message;
  message.id = "msg-" + random_uuid();
  message.chat_id = std::move(chat_id);
  message.author = std::move(author);
  message.body = std::move(body);
  message.state = chat::CompleteState{};
  message.created_at = clock.wall_seconds();
  return message;
}

std::string machine_key_label(std::string_view key) {
  // This limit counts bytes while the cuts count characters: the 11-byte "abcdefghijk" becomes
  // "mk_abcd…hijk".
  if (key.size() <= 10) return std::string(key);
  const std::size_t head = utf8_prefix_bytes(key, 4);
  const std::size_t tail = utf8_suffix_start(key, 4);
  return "mk_" + std::string(key.substr(0, head)) + "\u2026" + std::string(key.substr(tail));
}

}  // namespace zelto::roster
