/*
 * Three GET requests to the relay, each turned into a typed value: a RelayCall is built,
 * send_relay_call is awaited, and the JSON reply is read. An error of the call itself is passed on
 * unchanged, while a reply that arrived but does not read becomes a new relay_error. The texts are
 * taken by value because a coroutine can outlive its caller's temporaries; the state is only
 * referenced and must live until the task ends.
 */
#include "runner/src/devices/relay/relay_reads.hpp"

#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_reply.hpp"

namespace zelto::relay {

Task<RelayResult<roster::BlobListing>> fetch_blobs_since(const RelayClientState& state, std::string relay,
                                                         std::string token, std::string kinds, std::int64_t since,
                                                         std::optional<std::uint64_t> limit) {
  std::vector<std::pair<std::string_view, std::string>> query = {{"since", std::to_string(since)},
                                                                  {"kinds", std::move(kinds)}};
  if (limit) query.emplace_back("limit", std::to_string(*limit));
  RelayCall call;
  call.url = relay + "/v1/blobs" + relay_query(query);
  call.bearer = std::move(token);
  call.reply_limit = blob_listing_reply_limit;
  auto reply = co_await send_relay_call(state, std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  Result<roster::BlobListing> listing = roster::read_blob_listing(*reply, since);
  if (!listing.ok()) co_return relay_error(listing.error().message());
  co_return std::move(*listing);
}

Task<RelayResult<roster::GroupPage>> fetch_group_page(const RelayClientState& state, std::string relay,
                                                      std::string token, std::string group, std::uint64_t limit,
                                                      std::optional<std::int64_t> before) {
  // The group id becomes part of the path, so it goes through relay_path_segment first; one it
  // rejects ends the task before anything is sent.
  auto segment = relay_path_segment(group);
  if (!segment.ok()) co_return std::move(segment).error();
  std::vector<std::pair<std::string_view, std::string>> query = {{"limit", std::to_string(limit)}};
  if (before) query.emplace_back("before", std::to_string(*before));
  RelayCall call;
  call.url = relay + "/v1/groups/" + *segment + "/blobs" + relay_query(query);
  call.bearer = std::move(token);
  auto reply = co_await send_relay_call(state, std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  Result<roster::GroupPage> page = roster::read_group_page(*reply);
  if (!page.ok()) co_return relay_error(page.error().message());
  co_return std::move(*page);
}

Task<RelayResult<std::uint32_t>> fetch_relay_protocol(const RelayClientState& state, std::string relay) {
  RelayCall call;
  call.url = relay + "/v1/health";
  auto reply = co_await send_relay_call(state, std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  if (!reply->is_object()) co_return relay_error(std::string(health_reply_not_json_text));
  // A reply without the member and one whose value is no unsigned integer both give 0, so a caller
  // cannot tell them from a relay that reports 0. The cast wraps: 4294967297 gives 1.
  const json::Value* protocol = reply->find("protocol");
  if (!protocol) co_return std::uint32_t{0};
  const std::optional<std::uint64_t> number = protocol->as_u64();
  co_return number ? static_cast<std::uint32_t>(*number) : std::uint32_t{0};
}

}  // namespace zelto::relay
