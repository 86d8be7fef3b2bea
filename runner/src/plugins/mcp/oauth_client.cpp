/*
 * Signs a client in to an MCP server with the OAuth authorization code flow and PKCE.
 * OAuthAuthorization holds the state of one sign-in and moves from fresh through pending to
 * authorized: create checks the server URL, start finds the endpoints, obtains a client id and
 * builds the authorization URL, and exchange turns the callback into tokens. The free functions do
 * the steps between: discovery goes from the server to its issuer and on to the endpoints, and
 * request_tokens talks to the token endpoint. What start stores (redirect URI, PKCE values,
 * resource) is sent again by exchange, so the two must run in that order on one object.
 */
#include "runner/src/plugins/mcp/oauth_client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utility>

#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/pkce.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/plugins/installed/url_origin.hpp"
#include "runner/src/plugins/mcp/oauth_values.hpp"

namespace zelto::mcp {

// The registration request as a record, so its members keep their order.
struct RegistrationRequest {
  // registration_body fills this struct by position, so a change in the order of the members must
  // be made there too.
  std::string client_name;
  std::vector<std::string> redirect_uris;
  std::vector<std::string> grant_types;
  std::string token_endpoint_auth_method;
  std::vector<std::string> response_types;
  // Left out of the JSON altogether when no scope is asked for, rather than sent as null or as an
  // empty string.
  std::optional<std::string> scope;
  std::string application_type;
};

}  // namespace zelto::mcp

namespace zelto::json {
// The JSON names come from this table and not from the C++ members, so a new member is sent only
// once it has a row here.
template <>
inline constexpr auto fields<mcp::RegistrationRequest> = record("RegistrationRequest",
    field("client_name", &mcp::RegistrationRequest::client_name),
    field("redirect_uris", &mcp::RegistrationRequest::redirect_uris),
    field("grant_types", &mcp::RegistrationRequest::grant_types),
    field("token_endpoint_auth_method", &mcp::RegistrationRequest::token_endpoint_auth_method),
    field("response_types", &mcp::RegistrationRequest::response_types),
    field("scope", &mcp::RegistrationRequest::scope, omit_when_absent),
    field("application_type", &mcp::RegistrationRequest::application_type));
}  // namespace zelto::json

namespace zelto::mcp {
namespace {


// Lenient on purpose of its callers: an absent member, or one that is not an array, gives an empty
// list, and items that are not strings are dropped. An empty result therefore cannot be told apart
// from "the server did not say".
std::vector<std::string> string_list(const json::Value& value, std::string_view name) {
  std::vector<std::string> out;
  const json::Value* member = value.find(name);
  if (member == nullptr || !member->is_array()) return out;
  for (const json::Value& item : member->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}


// Trailing slashes do not count, so an issuer ending in "/tenant/" equals one ending in "/tenant".
// Everything else, letter case included, must match exactly.
bool same_issuer(std::string_view a, std::string_view b) {
  while (a.ends_with('/')) a.remove_suffix(1);
  while (b.ends_with('/')) b.remove_suffix(1);
  return a == b;
}

// "{origin}{prefix}{path}" for a well-known document of `url`, its path
// without a trailing "/".
std::string well_known(std::string_view url, std::string_view prefix, bool with_path) {
  std::string out = installed::url_origin(url);
  out += prefix;
  if (!with_path) return out;
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return out;
  // With the prefix between origin and path, a server at "/mcp/" gives "{origin}{prefix}/mcp". A
  // path of just "/" shrinks to nothing, so the variants with and without a path become the same
  // text, which discover_authorization skips as a repeat.
  std::string path(parsed->encoded_path());
  while (path.ends_with('/')) path.pop_back();
  return out + path;
}

// Loads a JSON document; none on any failure (the next place is tried).
Task<std::optional<json::Value>> load_document(const HostHttp& http, std::string url) {
  // Checked before the move below empties `url`. An address that fails counts as a place without a
  // document, so discovery goes on to the next one.
  if (!agent::check_token_address(url).ok()) co_return std::nullopt;
  http::HttpRequest request;
  request.url = std::move(url);
  request.add_header("accept", "application/json");
  auto answer = co_await send_sign_in_request(http, std::move(request), false);
  if (!answer || answer->head.status < 200 || answer->head.status > 299 || !answer->body) co_return std::nullopt;
  auto parsed = json::parse(*answer->body);
  if (!parsed || !parsed->is_object()) co_return std::nullopt;
  co_return std::move(*parsed);
}

// The resource metadata's `resource` names this server: its origin, and a
// path that is a prefix of the server's.
bool resource_matches(std::string_view resource, std::string_view server_url) {
  // The origin must be equal before paths are compared, as a matching path on another host says
  // nothing about this server.
  if (installed::url_origin(resource) != installed::url_origin(server_url)) return false;
  const auto a = boost::urls::parse_uri(resource);
  const auto b = boost::urls::parse_uri(server_url);
  if (!a || !b) return false;
  std::string prefix(a->encoded_path());
  while (prefix.ends_with('/')) prefix.pop_back();
  const std::string path(b->encoded_path());
  // The prefix has to end at a path boundary: "/mcp" covers "/mcp" and "/mcp/x" but not "/mcpx".
  // An empty prefix, from a resource that names only the origin, covers every path.
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.empty());
}

// Covers each endpoint that the flow sends the user or a request to, and reports the first that
// fails. The registration endpoint is optional, so its absence is no error here; start reports it
// if it needs one.
Status check_endpoints(const AuthServerMetadata& metadata) {
  for (const std::string* endpoint : {&metadata.authorization_endpoint, &metadata.token_endpoint}) {
    if (auto checked = agent::check_token_address(*endpoint); !checked)
      return fail("its endpoint " + installed::url_origin(*endpoint) + " is not https");
  }
  if (metadata.registration_endpoint && !agent::check_token_address(*metadata.registration_endpoint))
    return fail("its registration endpoint " + installed::url_origin(*metadata.registration_endpoint) + " is not https");
  return {};
}

// The server's words are outside text, scrubbed before they are shown.
std::string rejection_reason(const json::Value& answer, std::uint16_t status) {
  // Prefers the server's sentence, then its error code, then the HTTP status, so there is a reason
  // to show even when the answer names neither.
  if (const std::string* description = string_member(answer, "error_description"))
    return text::scrub_outside_text(*description);
  if (const std::string* error = string_member(answer, "error")) return text::scrub_outside_text(*error);
  return http::describe_status(status);
}

// The result is sent as the `resource` parameter, which may carry no fragment. Text that does not
// parse comes back unchanged.
std::string server_without_fragment(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::string(url);
  boost::urls::url copy(*parsed);
  copy.remove_fragment();
  return std::string(copy.buffer());
}

}  // namespace

// Both the authorization and the token endpoint are required; the other members may be missing.
// Only the shape is checked here: whether the endpoints may be used is decided by check_endpoints.
Result<AuthServerMetadata> read_auth_server_metadata(const json::Value& document,
                                                     std::optional<std::string_view> expected_issuer) {
  if (!document.is_object()) return fail("the metadata is not a JSON object");
  AuthServerMetadata metadata;
  const std::string* authorization = string_member(document, "authorization_endpoint");
  const std::string* token = string_member(document, "token_endpoint");
  if (authorization == nullptr || token == nullptr)
    return fail("the metadata names no authorization_endpoint and token_endpoint");
  metadata.authorization_endpoint = *authorization;
  metadata.token_endpoint = *token;
  if (const std::string* issuer = string_member(document, "issuer")) metadata.issuer = *issuer;
  // A document without an issuer leaves metadata.issuer empty, so it is refused too when a
  // particular issuer is expected. Without this match, one server's document could pass for
  // another's.
  if (expected_issuer && !same_issuer(metadata.issuer, *expected_issuer))
    return fail("the metadata names the issuer " + metadata.issuer + " rather than " + std::string(*expected_issuer));
  if (const std::string* registration = string_member(document, "registration_endpoint"))
    metadata.registration_endpoint = *registration;
  metadata.code_challenge_methods = string_list(document, "code_challenge_methods_supported");
  metadata.token_endpoint_auth_methods = string_list(document, "token_endpoint_auth_methods_supported");
  return metadata;
}

// Loads metadata from a URL given outright, so unlike discovery it tries no other place and
// expects no particular issuer. Each failure is worded with `display_name` for the user, apart
// from a failed body read, whose own error is passed on.
Task<Result<AuthServerMetadata>> fetch_auth_server_metadata(std::string url, std::string display_name,
                                                            const HostHttp& http) {
  http::HttpRequest request;
  request.url = std::move(url);
  request.add_header("accept", "application/json");
  auto answer = co_await send_sign_in_head(http, std::move(request));
  if (!answer) co_return fail(display_name + "'s authorization server metadata did not load: " + answer.error().message());
  // The status is judged from the head alone, so the body of a refused request is never read.
  const std::uint16_t status = (*answer)->head().status;
  if (status < 200 || status > 299)
    co_return fail(display_name + "'s authorization server metadata answered " + http::describe_status(status) + ".");
  // A body cut off or over the bound is the HTTP client's own account.
  auto body = co_await read_sign_in_body(**answer);
  if (!body) co_return std::move(body).error();
  auto parsed = json::parse(*body);
  if (!parsed) co_return fail(display_name + "'s authorization server metadata does not read: " + parsed.error().message());
  auto metadata = read_auth_server_metadata(*parsed);
  if (!metadata) co_return fail(display_name + "'s authorization server metadata does not read: " + metadata.error().message());
  co_return std::move(*metadata);
}

// Walks the header from left to right and returns the first parameter with this name, or none. For
// `Bearer scope="a b", error=x`, the word "Bearer" ends at a space without "=" and is passed over,
// then `scope` yields "a b" with its quotes removed.
std::optional<std::string> challenge_parameter(std::string_view challenge, std::string_view name) {
  // Parameters are `name=value` or `name="value"` separated by commas
  // after the scheme; a quoted value may hold commas and escapes.
  std::size_t at = 0;
  while (at < challenge.size()) {
    while (at < challenge.size() && (challenge[at] == ' ' || challenge[at] == ',' || challenge[at] == '\t')) ++at;
    std::size_t key_end = at;
    while (key_end < challenge.size() && challenge[key_end] != '=' && challenge[key_end] != ' ' &&
           challenge[key_end] != ',')
      ++key_end;
    const std::string_view key = challenge.substr(at, key_end - at);
    if (key_end >= challenge.size() || challenge[key_end] != '=') {
      at = key_end;  // the scheme, or a bare token
      continue;
    }
    std::size_t value_at = key_end + 1;
    std::string value;
    if (value_at < challenge.size() && challenge[value_at] == '"') {
      ++value_at;
      while (value_at < challenge.size() && challenge[value_at] != '"') {
        // A backslash is dropped and the character after it taken as it is, so an escaped quote
        // joins the value instead of ending it.
        if (challenge[value_at] == '\\' && value_at + 1 < challenge.size()) ++value_at;
        value += challenge[value_at++];
      }
      // Steps over the closing quote. When the quote is missing this lands past the end, which the
      // outer loop's bound takes as finished.
      ++value_at;
    } else {
      while (value_at < challenge.size() && challenge[value_at] != ',' && challenge[value_at] != ' ')
        value += challenge[value_at++];
    }
    // Parameter names ignore case: setting bit 0x20 turns an ASCII capital into its small letter,
    // so "Scope" equals "scope".
    bool equal = key.size() == name.size();
    for (std::size_t i = 0; equal && i < key.size(); ++i)
      equal = (key[i] | 0x20) == (name[i] | 0x20);
    if (equal) return value;
    at = value_at;
  }
  return std::nullopt;
}

// Works in two rounds: the first asks the MCP server which authorization server it relies on, the
// second loads that server's metadata. A place that gives no document is skipped, but a document
// that contradicts what was asked for ends discovery with an error.
Task<Result<Discovered>> discover_authorization(const HostHttp& http, std::string server_url,
                                                std::optional<std::string> challenge) {
  Discovered found;
  found.resource = server_without_fragment(server_url);
  std::optional<std::string> resource_metadata_url;
  if (challenge) {
    resource_metadata_url = challenge_parameter(*challenge, "resource_metadata");
    found.challenge_scope = challenge_parameter(*challenge, "scope");
  }
  std::vector<std::string> places;
  // The address named by the server's challenge goes first, ahead of the well-known places, and
  // the one with the server's path goes ahead of the bare origin.
  if (resource_metadata_url) places.push_back(*resource_metadata_url);
  places.push_back(well_known(server_url, "/.well-known/oauth-protected-resource", true));
  places.push_back(well_known(server_url, "/.well-known/oauth-protected-resource", false));
  // The server's own origin stands in as issuer when no resource metadata loads, or when it lists
  // no authorization servers.
  std::string issuer = installed::url_origin(server_url);
  for (std::size_t i = 0; i < places.size(); ++i) {
    // A server without a path gives the same address twice in a row, and asking again would bring
    // the same answer.
    if (i > 0 && places[i] == places[i - 1]) continue;
    auto document = co_await load_document(http, places[i]);
    if (!document) continue;
    if (const std::string* resource = string_member(*document, "resource")) {
      if (!resource_matches(*resource, server_url))
        co_return fail("its resource metadata names another resource, " + installed::url_origin(*resource));
      // The resource as the server spells it replaces the one derived from the URL, and goes into
      // both the authorization URL and the token request.
      found.resource = *resource;
    }
    std::vector<std::string> servers = string_list(*document, "authorization_servers");
    if (!servers.empty()) issuer = servers.front();
    // The first document that loads settles the matter, even if it names no authorization server.
    break;
  }

  // For an issuer with the path "/t" these are the two well-known names followed by "/t", then
  // "/t/.well-known/openid-configuration", the form in which OpenID Connect appends to the issuer.
  // For an issuer that is a bare origin the last two coincide, and the loop skips the repeat.
  const std::vector<std::string> metadata_places = {
      well_known(issuer, "/.well-known/oauth-authorization-server", true),
      well_known(issuer, "/.well-known/openid-configuration", true),
      [&] {
        std::string url = issuer;
        while (url.ends_with('/')) url.pop_back();
        return url + "/.well-known/openid-configuration";
      }()};
  for (std::size_t i = 0; i < metadata_places.size(); ++i) {
    if (i > 0 && metadata_places[i] == metadata_places[i - 1]) continue;
    auto document = co_await load_document(http, metadata_places[i]);
    if (!document) continue;
    auto metadata = read_auth_server_metadata(*document, issuer);
    // A document that loads but names another issuer or lacks an endpoint is an error, not a
    // reason to try the next place or the default endpoints below.
    if (!metadata) co_return std::move(metadata).error();
    if (auto checked = check_endpoints(*metadata); !checked) co_return std::move(checked).error();
    found.metadata = std::move(*metadata);
    co_return found;
  }
  // With no metadata anywhere, the endpoints are taken to be at fixed paths of the issuer's
  // origin, so an issuer path such as "/t" is dropped. The method lists stay empty, which start
  // and request_tokens read as "not stated".
  const std::string origin = installed::url_origin(issuer);
  found.metadata.issuer = issuer;
  found.metadata.authorization_endpoint = origin + "/authorize";
  found.metadata.token_endpoint = origin + "/token";
  found.metadata.registration_endpoint = origin + "/register";
  if (auto checked = check_endpoints(found.metadata); !checked) co_return std::move(checked).error();
  co_return found;
}

// Registers a public client: the method "none" asks for no secret, since a native program cannot
// keep one, and PKCE protects the code instead. The "refresh_token" grant is asked for along with
// the code so that access can be renewed without a new sign-in.
std::string registration_body(const RegistrationSettings& settings) {
  RegistrationRequest request{settings.client_name,
                              {settings.redirect_uri},
                              {"authorization_code", "refresh_token"},
                              "none",
                              {"code"},
                              std::nullopt,
                              "native"};
  if (!settings.scopes.empty()) request.scope = join_scopes(settings.scopes);
  return json::to_json(request);
}

// The caller puts the grant into `fields`; this adds the client's identity in the way the server
// accepts and returns the whole JSON answer, which is certain to hold a string `access_token`.
Task<Result<json::Value>> request_tokens(const HostHttp& http, const AuthServerMetadata& metadata,
                                         const std::string& client_id, const std::optional<std::string>& client_secret,
                                         std::vector<std::pair<std::string, std::string>> fields) {
  if (auto checked = agent::check_token_address(metadata.token_endpoint); !checked)
    co_return fail("its token endpoint is not https");
  bool basic = false;
  if (client_secret) {
    const auto& methods = metadata.token_endpoint_auth_methods;
    // The secret goes into the form only if the server lists "client_secret_post" and not
    // "client_secret_basic". An empty list, or one with both, means the Basic header, which OAuth
    // takes as the default.
    const bool only_post = !methods.empty() &&
                           std::find(methods.begin(), methods.end(), "client_secret_basic") == methods.end() &&
                           std::find(methods.begin(), methods.end(), "client_secret_post") != methods.end();
    basic = !only_post;
    if (!basic) {
      fields.emplace_back("client_id", client_id);
      fields.emplace_back("client_secret", *client_secret);
    }
  } else {
    // A client without a secret still has to say who it is, so its id travels in the form.
    fields.emplace_back("client_id", client_id);
  }
  std::vector<agent::FormField> form;
  for (const auto& [name, value] : fields) form.emplace_back(name, value);
  http::HttpRequest request = form_post(metadata.token_endpoint, agent::form_urlencode(form));
  if (basic) {
    // Each half is encoded before joining, as OAuth requires, so that a colon within the id is not
    // taken for the separator.
    const std::string pair = http::percent_encode_component(client_id) + ":" +
                             http::percent_encode_component(*client_secret);
    request.add_header("authorization", "Basic " + encode_base64(pair));
  }
  auto answer = co_await send_sign_in_request(http, std::move(request));
  if (!answer) co_return std::move(answer).error();
  auto parsed = json::parse(*answer->body);
  // The body is parsed before the status is judged, because a refusal carries its reason in JSON
  // as well.
  if (!parsed || !parsed->is_object())
    co_return fail("the token endpoint answered " + http::describe_status(answer->head.status) + " without JSON");
  const bool accepted = answer->head.status >= 200 && answer->head.status <= 299;
  // A success status without an access token is treated as a refusal, so callers need not look for
  // the token themselves.
  if (!accepted || string_member(*parsed, "access_token") == nullptr)
    co_return fail("the token endpoint refused: " + rejection_reason(*parsed, answer->head.status));
  co_return std::move(*parsed);
}

// Lives on the heap behind data_, so its address stays the same when the OAuthAuthorization is
// moved.
struct OAuthAuthorization::Data {
  std::string server_url;
  HostHttp http;
  Stage stage = Stage::fresh;
  // Set by set_metadata or by discovery in start; exchange relies on it being there, which the
  // pending stage guarantees.
  std::optional<AuthServerMetadata> metadata;
  std::string resource;
  std::string client_id;
  // Absent for a public client; its presence decides how request_tokens identifies the client.
  std::optional<std::string> client_secret;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  // The verifier and state stay here between start and exchange; the authorization URL carries the
  // state and the challenge, but not the verifier.
  agent::Pkce pkce;
  std::string authorization_url;
  json::Value tokens;
};

OAuthAuthorization::OAuthAuthorization(std::unique_ptr<Data> data) : data_(std::move(data)) {}
// A moved-from object has no Data left, so it may only be assigned to or destroyed.
OAuthAuthorization::OAuthAuthorization(OAuthAuthorization&&) noexcept = default;
OAuthAuthorization& OAuthAuthorization::operator=(OAuthAuthorization&&) noexcept = default;
// Defaulted here rather than in the class, because destroying the unique_ptr needs the full
// definition of Data.
OAuthAuthorization::~OAuthAuthorization() = default;

// Checks the URL's form only and sends nothing; the network is first used by start.
Result<OAuthAuthorization> OAuthAuthorization::create(std::string server_url, HostHttp http) {
  const auto parsed = boost::urls::parse_uri(server_url);
  if (!parsed) return fail("the server URL does not parse: " + parsed.error().message());
  if ((parsed->scheme() != "https" && parsed->scheme() != "http") || parsed->encoded_host().empty())
    return fail("the server URL is not an http or https URL with a host");
  auto data = std::make_unique<Data>();
  // Must come before the move on the next line. `parsed` also only views the text of `server_url`,
  // so it is not to be read after that move.
  data->resource = server_without_fragment(server_url);
  data->server_url = std::move(server_url);
  data->http = std::move(http);
  return OAuthAuthorization(std::move(data));
}

OAuthAuthorization::Stage OAuthAuthorization::stage() const { return data_->stage; }

// Meant to be called before start, which then skips discovery: the resource stays the server URL
// from create, and the challenge is not searched for scopes.
void OAuthAuthorization::set_metadata(AuthServerMetadata metadata) { data_->metadata = std::move(metadata); }

// Runs once per object, as only a fresh one is accepted. The stage changes at the very end, so
// after a failure start may be called again, and metadata already found is kept for that call.
Task<Status> OAuthAuthorization::start(RegistrationSettings settings) {
  Data& data = *data_;
  if (data.stage != Stage::fresh) co_return fail("the authorization has already begun");
  if (!data.metadata) {
    auto found = co_await discover_authorization(data.http, data.server_url, settings.challenge);
    if (!found) co_return std::move(found).error();
    data.metadata = std::move(found->metadata);
    data.resource = std::move(found->resource);
    // Scopes given by the caller win; those of the challenge only fill an empty list.
    if (settings.scopes.empty() && found->challenge_scope) {
      for (std::size_t at = 0; at < found->challenge_scope->size();) {
        // Without a further space, find gives npos and the minimum cuts it to the length. Repeated
        // spaces give empty pieces that are skipped: "a  b" yields "a" and "b".
        const std::size_t end = std::min(found->challenge_scope->find(' ', at), found->challenge_scope->size());
        if (end > at) settings.scopes.push_back(found->challenge_scope->substr(at, end - at));
        at = end + 1;
      }
    }
  } else if (auto checked = check_endpoints(*data.metadata); !checked) {
    co_return std::move(checked).error();
  }
  // An empty list means the server did not state its methods, and the sign-in goes ahead with
  // S256. Only a list that leaves S256 out stops it.
  const auto& methods = data.metadata->code_challenge_methods;
  if (!methods.empty() && std::find(methods.begin(), methods.end(), "S256") == methods.end())
    co_return fail("its authorization server does not offer PKCE with S256");

  // A client id given by the caller makes registration unnecessary; a secret given without an id
  // is not used.
  if (settings.client_id) {
    data.client_id = *settings.client_id;
    data.client_secret = settings.client_secret;
  } else {
    if (!data.metadata->registration_endpoint)
      co_return fail(std::string(kRegistrationFailure) + ": the authorization server registers no clients");
    http::HttpRequest request;
    request.method = "POST";
    request.url = *data.metadata->registration_endpoint;
    request.add_header("accept", "application/json");
    request.add_header("content-type", "application/json");
    request.body = registration_body(settings);
    auto answer = co_await send_sign_in_request(data.http, std::move(request));
    if (!answer) co_return fail(std::string(kRegistrationFailure) + ": " + answer.error().message());
    auto parsed = json::parse(*answer->body);
    // Points into `parsed`, which therefore has to outlive it. Null covers both a body that is not
    // JSON and an answer without an id.
    const std::string* client_id = parsed ? string_member(*parsed, "client_id") : nullptr;
    if (answer->head.status < 200 || answer->head.status > 299 || client_id == nullptr)
      co_return fail(std::string(kRegistrationFailure) + ": the registration was refused (" +
                     http::describe_status(answer->head.status) + ")");
    data.client_id = *client_id;
    // Some servers issue a secret although "none" was asked for; it is kept, and request_tokens
    // then authenticates with it.
    if (const std::string* secret = string_member(*parsed, "client_secret")) data.client_secret = *secret;
  }

  // Kept because OAuth requires the token request to repeat the redirect URI of the authorization
  // request exactly.
  data.redirect_uri = settings.redirect_uri;
  data.scopes = settings.scopes;
  data.pkce = agent::new_pkce();
  const std::string scope = join_scopes(data.scopes);
  std::vector<http::QueryParameter> parameters = {
      {"response_type", "code"},
      {"client_id", data.client_id},
      {"code_challenge", data.pkce.challenge},
      {"code_challenge_method", "S256"},
      {"redirect_uri", data.redirect_uri},
      {"state", data.pkce.state}};
  if (!scope.empty()) parameters.emplace_back("scope", scope);
  parameters.emplace_back("resource", data.resource);
  std::string url = data.metadata->authorization_endpoint;
  // An authorization endpoint may already carry a query, in which case the parameters are added to
  // it with "&" instead of starting a second one.
  url += url.find('?') == std::string::npos ? '?' : '&';
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) url += '&';
    url += parameters[i].first;
    url += '=';
    // Only values are encoded, since the names are fixed and need none. The redirect URI and
    // resource would otherwise break up the query with their own reserved characters.
    url += http::percent_encode_component(parameters[i].second);
  }
  data.authorization_url = std::move(url);
  data.stage = Stage::pending;
  co_return Status{};
}

// The URL can be read only while the sign-in waits for its callback.
Result<std::string> OAuthAuthorization::authorization_url() const {
  if (data_->stage == Stage::authorized) return fail("Already authorized");
  if (data_->stage != Stage::pending) return fail("Not in session state");
  return data_->authorization_url;
}

// Takes the URL the browser was sent back to. Every check comes before the token request, and a
// failure leaves the stage pending, so another callback can still be tried against the same state.
Task<Status> OAuthAuthorization::exchange(std::string callback_url) {
  Data& data = *data_;
  if (data.stage != Stage::pending) co_return fail("Not in session state");
  const std::size_t question = callback_url.find('?');
  if (question == std::string::npos) co_return fail("the callback carries no query");
  std::string query = callback_url.substr(question + 1);
  // A fragment would otherwise stick to the last value: "code=a&state=b#x" has to give the state
  // "b".
  if (const std::size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
  std::optional<std::string> code, state;
  for (const http::QueryPair& pair : http::parse_query(query)) {
    // If a name occurs more than once, the last value counts.
    if (pair.name == "code") code = pair.value;
    if (pair.name == "state") state = pair.value;
  }
  if (!code || code->empty()) co_return fail("the callback carries no code");
  if (!state) co_return fail("the callback carries no state");
  // Compared in full whatever the first difference, so the time taken says
  // nothing about the state.
  unsigned char difference = state->size() == data.pkce.state.size() ? 0 : 1;
  // A difference in length has already set `difference`, so a state that is merely the start of
  // the right one still fails. The loop stops at the shorter length to stay within both strings,
  // and OR never clears a bit once set.
  for (std::size_t i = 0; i < std::min(state->size(), data.pkce.state.size()); ++i)
    difference |= static_cast<unsigned char>((*state)[i] ^ data.pkce.state[i]);
  if (difference != 0) co_return fail("the callback's state is not this sign-in's");
  // The verifier shows that this request comes from whoever began the sign-in, as the server
  // checks it against the challenge sent in the authorization URL.
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                             {"code", *code},
                                                             {"redirect_uri", data.redirect_uri},
                                                             {"code_verifier", data.pkce.verifier},
                                                             {"resource", data.resource}};
  auto tokens = co_await request_tokens(data.http, *data.metadata, data.client_id, data.client_secret, std::move(fields));
  if (!tokens) co_return std::move(tokens).error();
  data.tokens = std::move(*tokens);
  data.stage = Stage::authorized;
  co_return Status{};
}

// Empty until start has taken or registered a client id.
const std::string& OAuthAuthorization::client_id() const { return data_->client_id; }
// Holds the token endpoint's full answer, not just the access token, once exchange has succeeded.
// The reference is into Data and lasts no longer than it.
const json::Value& OAuthAuthorization::token_answer() const { return data_->tokens; }

}  // namespace zelto::mcp
