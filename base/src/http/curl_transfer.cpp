/*
 * Carries one HTTP request through a libcurl easy handle and gathers the response for a reader.
 * create builds the handle and gives libcurl the transfer's own address for its callbacks. While
 * the transfer runs, on_header collects a response head and publishes it, and on_body appends to
 * the held body or pauses the download when enough is held. finish or finish_cancelled ends it:
 * both free the handle, then record the outcome. What the reader sees changes under the mutex,
 * followed by a wake of `waiters`.
 */
#include "base/src/http/curl_transfer.hpp"

#include <mutex>
#include <string_view>

#include "base/src/http/redact_url.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::http {
namespace {

bool has_header(const std::vector<HeaderLine>& headers, std::string_view name) {
  for (const auto& line : headers)
    if (text::equal_ignoring_ascii_case(line.name, name)) return true;
  return false;
}

// Header lines arrive with their line ending, so the back also loses CR and LF: " gzip \r\n" gives
// "gzip".
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

Transfer::Transfer(const CurlLibrary& curl, HttpRequest request, std::size_t held_body_limit,
                   std::shared_ptr<HttpClient::Counters> counters)
    : curl_(&curl), request_(std::move(request)), held_body_limit_(held_body_limit), counters_(std::move(counters)) {}

Transfer::~Transfer() { release_handle(); }

// The handle goes first because it still points to the header list. Nulling both makes a repeated
// call do nothing, as when the destructor runs this again after finish.
void Transfer::release_handle() {
  if (easy_) curl_->easy_cleanup(easy_);
  easy_ = nullptr;
  if (header_list_) curl_->slist_free_all(header_list_);
  header_list_ = nullptr;
}

Result<std::shared_ptr<Transfer>> Transfer::create(HttpRequest request, std::size_t held_body_limit,
                                                   std::shared_ptr<HttpClient::Counters> counters,
                                                   std::shared_ptr<CurlShare> pool) {
  const CurlLibrary& curl = *ZELTO_TRY(curl_library());
  // Owned from here on, so the early returns below free the handle and the header list through the
  // destructor.
  std::shared_ptr<Transfer> transfer(new Transfer(curl, std::move(request), held_body_limit, std::move(counters)));
  Transfer& t = *transfer;
  t.pool_ = std::move(pool);
  t.easy_ = curl.easy_init();
  if (!t.easy_) return fail("Could not start an HTTP transfer");
  CURL* easy = t.easy_;
  const HttpRequest& r = t.request_;

  // Exactly the caller's lines, in order. libcurl's own defaults are
  // switched off by an empty line of the same name; a value that is empty
  // goes out through the "Name;" form, which libcurl sends as "Name:".
  for (const auto& line : r.headers) {
    std::string text = line.name;
    text += line.value.empty() ? ";" : ": ";
    text += line.value;
    t.header_list_ = curl.slist_append(t.header_list_, text.c_str());
  }
  // libcurl would add these itself, such as a form Content-Type for a body. The name match ignores
  // case, so a caller's "accept" counts.
  for (const std::string_view name : {"Accept", "Expect", "Content-Type"})
    if (!has_header(r.headers, name)) t.header_list_ = curl.slist_append(t.header_list_, (std::string(name) + ":").c_str());

  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl.easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waiting for a connection that may multiplex pays only where HTTP/2 can
  // be negotiated: over plain http the wait would hold a second request to
  // the same server until the first one's response is in.
  set(CURLOPT_PIPEWAIT, r.url.starts_with("https:") ? 1L : 0L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_ERRORBUFFER, t.error_buffer_.data());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_PRIVATE, &t);
  set(CURLOPT_HTTPHEADER, t.header_list_);
  if (t.pool_) set(CURLOPT_SHARE, static_cast<CURLSH*>(ZELTO_TRY(share_handle(*t.pool_))));
  // libcurl keeps the pointer given to POSTFIELDS, not a copy, so the body stays in request_ while
  // the handle lives. The explicit size lets it hold zero bytes. POSTFIELDS implies POST; a PUT
  // with a body only replaces the method word.
  if (r.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    set(CURLOPT_POSTFIELDS, r.body->data());
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (code != CURLE_OK) return fail(std::string(curl.easy_strerror(code)));
  return transfer;
}

// Returning anything but the full length makes libcurl fail the transfer, so lines that cannot be
// used are skipped by answering length.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the three digits after the first space.
    t.partial_ = ResponseHead{};
    t.in_head_ = true;
    const auto space = line.find(' ');
    std::uint16_t status = 0;
    // For "HTTP/2 200" the space is at 6, so the line needs 10 characters, and those at 7 to 9
    // build 2, 20, 200. A malformed status stays 0 and is not published below.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') {
          status = 0;
          break;
        }
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
      }
    }
    t.partial_.status = status;
    return length;
  }
  if (!t.in_head_) return length;  // trailers
  if (line == "\r\n" || line == "\n") {
    t.in_head_ = false;
    // Interim heads such as 103 are dropped; the next status line starts partial_ afresh.
    if (t.partial_.status >= 200) {
      std::lock_guard lock(t.mutex);
      t.head = std::move(t.partial_);
      t.head_ready = true;
      t.waiters.wake_all();
    }
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') return length;  // obsolete line folding
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = text::ascii_lower(c);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  // try_emplace leaves an existing value alone, so "Vary: a" then "vary: b" ends as "a, b" under
  // the lower-case name.
  auto [it, inserted] = t.partial_.headers.try_emplace(std::move(name), value);
  if (!inserted) {
    // A challenge's parameters hold commas, so joined challenges could not
    // be told apart again: the first one is kept.
    if (it->first == "www-authenticate") return length;
    // A repeated field reads as one, its values joined as RFC 9110 allows.
    it->second += ", ";
    it->second += value;
  }
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  std::lock_guard lock(t.mutex);
  // Tested before appending, so the body may pass the limit by one piece: with a limit of 100, 99
  // held bytes still take a piece of 50, and the next piece pauses at 149.
  if (t.body.size() >= t.held_body_limit_) {
    // libcurl keeps this piece and offers it again after the resume.
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // An empty body takes over the larger buffer of `spare`, saving an allocation.
  if (t.body.empty() && t.body.capacity() < t.spare.capacity()) t.body.swap(t.spare);
  t.body.append(data, length);
  t.counters_->note_held(t.body.size());
  t.waiters.wake_all();
  return length;
}

std::string Transfer::failure_text(CURLcode code) const {
  std::string text = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : std::string(curl_->easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return redact_url_secrets(text, request_.url);
}

void Transfer::finish(CURLcode code) {
  std::string text;
  bool failed = code != CURLE_OK;
  if (failed) text = failure_text(code);
  // Freed before the lock is taken, so a reader does not wait on libcurl's clean-up, and before
  // `finished` becomes visible. The handle must already be out of the multi handle.
  release_handle();
  std::lock_guard lock(mutex);
  if (!failed && !head_ready) {
    failed = true;
    text = "The server sent no response";
  }
  finished = true;
  if (failed) failure = text.empty() ? "HTTP transfer failed" : std::move(text);
  waiters.wake_all();
}

void Transfer::finish_cancelled(std::string text) {
  release_handle();
  std::lock_guard lock(mutex);
  // The first outcome stands: cancelling after the end keeps the earlier result.
  if (finished) return;
  finished = true;
  failure = std::move(text);
  waiters.wake_all();
}

}  // namespace zelto::http
