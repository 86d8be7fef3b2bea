/*
 * Checks a blob listing before its cursor is used, and gets past a listing too large to read.
 * While listing_too_large holds, smaller_listing_page gives the next limit to ask with, down to
 * one blob. After that, skim_oversized_blob streams the one-blob reply through LongStringCutter
 * and parses what is left. The cutter keeps its state between pieces, so each reply needs a fresh
 * one, fed in order.
 */
#include "runner/src/devices/sync/listing_check.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/src/base/log.hpp"
#include "base/src/json/parse.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/sync/sync_log.hpp"

#include "runner/src/devices/relay/relay_reply.hpp"

namespace zelto::sync {

relay::RelayStatus check_blob_listing(const roster::BlobListing& listing, std::int64_t since) {
  const bool has_own_seq = listing.seq != since;
  std::int64_t previous = since;
  for (const roster::BlobIn& blob : listing.blobs) {
    if (has_own_seq && blob.seq > listing.seq) return relay::relay_error(std::string(bad_listing_text));
    // Equal numbers fail as well: seqs 5, 7, 7 are refused at the second 7, while a gap such as 5,
    // 9 passes.
    if (blob.seq <= previous && &blob != &listing.blobs.front()) {
      return relay::relay_error(std::string(unordered_listing_text));
    }
    previous = blob.seq;
  }
  return std::monostate{};
}

bool listing_too_large(const relay::RelayCallError& error) {
  // The error is recognised by its exact text, so that text and its limit must stay the same on
  // both sides.
  return error.message == relay::reply_too_large_text(relay::blob_listing_reply_limit);
}

std::optional<std::uint64_t> smaller_listing_page(std::optional<std::uint64_t> current) {
  // Successive calls give 64, 32, 16, 8, 4, 2, 1, then none.
  if (!current) return first_smaller_listing_page;
  if (*current <= 1) return std::nullopt;
  return *current / 2;
}

bool LongStringCutter::feed(std::string_view piece) {
  for (const char c : piece) {
    if (!in_string_) {
      out_.push_back(c);
      in_string_ = c == '"';
      continue;
    }
    // An escaped quote does not end the string; the flag outlives the call, as a piece may end
    // right after the backslash.
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      out_ += cut_ ? std::string(cut_string_mark) : string_;
      out_.push_back('"');
      string_.clear();
      in_string_ = false;
      cut_ = false;
      continue;
    }
    // Escapes are still followed in a cut string, or its closing quote could be mistaken.
    if (cut_) continue;
    string_.push_back(c);
    // Up to 4096 bytes are kept, counted as written with their escapes; the next one cuts the
    // string.
    if (string_.size() > skim_string_limit) {
      cut_ = true;
      string_.clear();
    }
  }
  return out_.size() + string_.size() <= skimmed_text_limit;
}

namespace {

// The cut text of the reply; nothing when it could not be read whole
// within the bounds.
Task<std::optional<std::string>> read_cut(http::HttpResponse& response) {
  LongStringCutter cutter;
  std::size_t read = 0;
  for (;;) {
    Result<std::optional<std::string>> chunk = co_await response.read_chunk(CancellationToken{});
    if (!chunk.ok()) co_return std::nullopt;
    // A reply that ends inside a string leaves that string unclosed in the text, so the parse
    // fails.
    if (!*chunk) break;
    read += (*chunk)->size();
    if (read > skim_read_limit || !cutter.feed(**chunk)) co_return std::nullopt;
  }
  co_return cutter.text();
}

}  // namespace

Task<relay::RelayResult<roster::BlobListing>> skim_oversized_blob(const relay::RelayClientState& state,
                                                                  std::string relay, std::string token,
                                                                  std::string kinds, std::int64_t since,
                                                                  relay::RelayCallError too_large) {
  relay::RelayCall call;
  call.url = relay + "/v1/blobs" +
             relay::relay_query({{"since", std::to_string(since)}, {"kinds", std::move(kinds)}, {"limit", "1"}});
  call.bearer = std::move(token);
  auto response = co_await relay::send_relay_request(state, std::move(call));
  if (!response.ok()) co_return std::move(response).error();
  const std::uint16_t status = (*response)->head().status;
  if (status < 200 || status > 299) co_return too_large;
  const std::optional<std::string> text = co_await read_cut(**response);
  response->reset();
  if (!text) co_return too_large;
  Result<json::Value> value = json::parse(*text);
  if (!value.ok()) co_return too_large;
  Result<roster::BlobListing> listing = roster::read_blob_listing(*value, since);
  // A ciphertext of 4096 bytes or fewer comes through whole, so a blob of ordinary size is not
  // skipped here.
  if (!listing.ok() || listing->blobs.empty() || listing->blobs.front().ciphertext != cut_string_mark) {
    co_return too_large;
  }
  listing->blobs.resize(1);
  const roster::BlobIn& blob = listing->blobs.front();
  log::error(sync_log_target, skipped_oversized_blob_text, {{"id", blob.id}, {"kind", blob.kind}, {"seq", blob.seq}});
  co_return std::move(*listing);
}

}  // namespace zelto::sync
