/*
 * Finds how far a growing reply can be published and recognizes the silent answer in finished or
 * partial text. PublishScan and PassPrefixGuard keep cursors between calls and stop before a
 * character whose bytes may still be arriving, so the next call tests it again when complete. Both
 * expect the same text, only longer, on each call; a shorter one makes them start over. The free
 * functions keep no state and judge the text they are given.
 */
#include "runner/src/bots/turn/streamed_text.hpp"

#include <algorithm>
#include <variant>

#include "base/src/text/alnum_words.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"

namespace zelto::turn {

namespace {

constexpr std::string_view pass_word = "pass";

// Bytes of the form 10xxxxxx continue a character, so an offset on one would split it. Both ends
// of the text count as boundaries.
bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset > text.size()) return false;
  return offset == 0 || offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// A lead byte whose sequence runs past the end: the rest may still arrive.
bool may_be_cut_char(std::string_view text, std::size_t offset) {
  // A lead byte 0xE3 needs 3 bytes, so with 2 left it may be cut. ASCII and continuation bytes
  // need 1 and are never taken as cut.
  const auto lead = static_cast<unsigned char>(text[offset]);
  const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return needed > text.size() - offset;
}

bool is_sentence_punctuation(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

}  // namespace

std::optional<std::size_t> publish_boundary(std::string_view text, std::size_t published_len,
                                            Clock::Duration since) {
  PublishScan scan;
  return scan.boundary(text, published_len, since);
}

// The paragraph search starts one byte further on, because a break exactly at the published length
// would add nothing to show.
void PublishScan::restart(std::size_t published_len) {
  base_ = published_len;
  paragraph_from_ = published_len + 1;
  paragraph_.reset();
  sentence_from_ = published_len;
  sentence_end_.reset();
  seen_size_ = 0;
}

std::optional<std::size_t> PublishScan::boundary(std::string_view text, std::size_t published_len,
                                                 Clock::Duration since) {
  if (!is_char_boundary(text, published_len)) return std::nullopt;
  // A text shorter than what was searched is another text.
  if (base_ != published_len || text.size() < seen_size_) restart(published_len);
  seen_size_ = text.size();

  // Advancing by one byte lets matches overlap: in "a\n\n\nb" both 1 and 2 match, and the last
  // one, 2, is kept.
  for (std::size_t at = text.find("\n\n", paragraph_from_); at != std::string_view::npos;
       at = text.find("\n\n", at + 1)) {
    paragraph_ = at;
    paragraph_from_ = at + 1;
  }
  // The last byte may begin "\n\n" once one more line feed arrives.
  if (text.size() > 0) paragraph_from_ = std::max(paragraph_from_, text.size() - 1);
  // A paragraph break wins even over a later sentence end, and it does not wait for the interval.
  if (paragraph_) return paragraph_;

  // Returning here leaves the sentence cursor where it was, so the first call after the interval
  // searches the text skipped until then.
  if (since < sentence_publish_interval) return std::nullopt;

  std::size_t at = sentence_from_;
  while (at < text.size()) {
    const text::Utf8Char c = text::decode_utf8_at(text, at);
    if (!c.valid && may_be_cut_char(text, at)) break;
    if (c.valid && is_sentence_punctuation(c.code_point)) {
      const std::size_t after = at + c.length;
      // Stops on the punctuation itself, so it is tested again next time. "3." must wait: a
      // following "5" makes it no sentence end, a space makes it one.
      if (after >= text.size()) break;  // the character after it decides
      const text::Utf8Char next = text::decode_utf8_at(text, after);
      if (!next.valid && may_be_cut_char(text, after)) break;
      if (next.valid && text::is_unicode_white_space(next.code_point)) sentence_end_ = after;
    }
    at += c.length;
  }
  sentence_from_ = at;
  if (sentence_end_ && *sentence_end_ > published_len) return sentence_end_;
  return std::nullopt;
}

// Characters other than letters and digits are ignored, so "**Pass.**" matches, while "passed"
// fails at its fifth letter. The check for non-ASCII also keeps the narrowing cast below lossless.
bool is_pass_text(std::string_view text) {
  std::string letters;
  for (std::size_t at = 0; at < text.size();) {
    const text::Utf8Char c = text::decode_utf8_at(text, at);
    if (c.valid && text::is_alnum_char(c.code_point)) {
      if (c.code_point >= 0x80 || letters.size() == pass_word.size()) return false;
      letters.push_back(text::ascii_lower(static_cast<char>(c.code_point)));
    }
    at += c.length;
  }
  return letters == pass_word;
}

bool whole_reply_may_be_pass(const agent::AssistantMessage& reply) {
  constexpr std::size_t most = 4;
  std::vector<std::string_view> parts;
  for (const auto& part : reply.content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) parts.push_back(text->text.view());
  }
  // Trimmed at both ends across the parts, without joining them.
  std::size_t first = 0;
  std::size_t offset = 0;
  for (; first < parts.size(); ++first) {
    offset = text::skip_unicode_white_space(parts[first], 0);
    if (offset < parts[first].size()) break;
  }
  // A reply without text parts, or with nothing but white space in them, counts as a possible
  // pass.
  if (first == parts.size()) return true;
  std::size_t last = parts.size() - 1;
  std::size_t end = 0;
  // Trailing parts of pure white space are skipped. The loop ends at `first` at the latest, so
  // `last` cannot wrap below zero.
  for (;; --last) {
    end = turn::trim_trailing_white_space(parts[last]).size();
    if (end > 0 || last == first) break;
  }
  // The parts " PA" and "SS\n" have offset 1 and end 2 and join to "PASS". White space between the
  // ends is kept and counts towards the 4 bytes.
  std::string whole;
  for (std::size_t i = first; i <= last; ++i) {
    const std::size_t from = i == first ? offset : 0;
    const std::size_t to = i == last ? end : parts[i].size();
    if (to <= from) continue;
    if (whole.size() + (to - from) > most) return false;
    whole.append(parts[i].substr(from, to - from));
  }
  return std::string_view("PASS").starts_with(whole);
}

bool PassPrefixGuard::holds(std::string_view text) {
  if (scanned_ > text.size()) reset();
  // Scanning stops at the fifth letter or digit, after which the answer stays false until a reset.
  // Text with no letters yet still holds, since the empty string is a prefix.
  while (count_ <= pass_word.size() && scanned_ < text.size()) {
    const text::Utf8Char c = text::decode_utf8_at(text, scanned_);
    if (!c.valid && may_be_cut_char(text, scanned_)) break;
    if (c.valid && text::is_alnum_char(c.code_point)) {
      ++count_;
      if (c.code_point < 0x80) {
        letters_.push_back(text::ascii_lower(static_cast<char>(c.code_point)));
      } else {
        text::append_utf8(letters_, c.code_point);
      }
    }
    scanned_ += c.length;
  }
  return count_ <= pass_word.size() && pass_word.starts_with(letters_);
}

}  // namespace zelto::turn
