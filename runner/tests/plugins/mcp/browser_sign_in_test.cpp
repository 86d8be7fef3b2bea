// The browser sign-in's pieces against a scripted server that logs every
// request: the challenge probe, discovery in its order, registration's
// bytes, the authorization URL, the code exchange and the metadata loader.
#include "runner/src/plugins/mcp/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/src/base/async/runtime.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// Each call makes a new client, so no connection or other client state carries over between
// sign-ins. Ten seconds is the limit on a whole request, well above the delays scripted here,
// except where a test builds its own shorter one.
HostHttp host() { return HostHttp{http::HttpClient::create(), std::chrono::seconds(10)}; }

// Builds the scripted answers of one path, as an array that holds a single answer. The delay is in
// real seconds and holds the answer back, which the timeout tests rely on.
json::Value route(int status, json::Value body = json::Value(""), std::vector<std::pair<std::string, std::string>> headers = {},
                  double delay = 0) {
  json::Array lines;
  // Headers become an array of name and value pairs instead of an object, because an object could
  // not keep two headers of the same name; the probe test sends WWW-Authenticate twice and depends
  // on their order.
  for (auto& [name, value] : headers) lines.push_back(json::Value(json::Array{json::Value(name), json::Value(value)}));
  return json::Value(json::Array{json::Value(json::Object{{"status", json::Value(status)},
                                                          {"body", std::move(body)},
                                                          {"headers", json::Value(std::move(lines))},
                                                          {"delay", json::Value(delay)}})});
}

// Maps each path to its answers. Tests leave paths out on purpose: a metadata path without a route
// counts as not offered, and discovery moves on to its next candidate.
json::Value routes(std::initializer_list<json::Object::Member> members) {
  return json::Value(json::Object{{"routes", json::Value(json::Object(members))}});
}

// Authorization server metadata that passes the sign-in's checks. The scripted server puts its own
// address in place of {base}, as its port is not known while the document is built. Tests then
// spoil or replace one member to reach one particular failure.
json::Value metadata(std::string registration = "{base}/register") {
  json::Object document{{"issuer", json::Value("{base}")},
                        {"authorization_endpoint", json::Value("{base}/authorize")},
                        {"token_endpoint", json::Value("{base}/token")},
                        {"code_challenge_methods_supported", json::Value(json::Array{json::Value("S256")})}};
  // An empty argument leaves the member out altogether, which is how a server without registration
  // looks, instead of sending an empty endpoint.
  if (!registration.empty()) document.set("registration_endpoint", json::Value(registration));
  return json::Value(std::move(document));
}

// Splits the query of a URL into decoded names and values. Without a question mark, find gives
// npos, and npos + 1 wraps to 0, so the whole text is parsed as a query. A name that comes twice
// keeps its last value.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const std::string query = url.substr(url.find('?') + 1);
  for (const http::QueryPair& pair : http::parse_query(query))
    out[std::string(pair.name)] = pair.value;
  return out;
}

// Lists the logged requests in order of arrival, for example "GET /rm", so one comparison checks
// which requests were sent, in what order, and that there were no others.
std::vector<std::string> paths(const testing::ScriptedHttpServer& server) {
  std::vector<std::string> out;
  for (const json::Value& request : server.requests())
    out.push_back(request.find("method")->as_string() + " " + request.find("path")->as_string());
  return out;
}

// Runs the first half of a sign-in to its end on the shared runtime and blocks the test meanwhile.
// The callback address is fixed because later checks compare it byte for byte, and "Docs" is the
// name that the failure texts begin with.
Result<BeganAuthorization> begin(const testing::ScriptedHttpServer& server, OAuthSettings settings = {},
                                 std::vector<std::string> scopes = {}, std::string url = "") {
  // The usual address holds the server's port, so it cannot be a plain default argument; an empty
  // string asks for it instead.
  if (url.empty()) url = server.url("/mcp");
  return shared_runtime().block_on(begin_oauth_authorization("http://127.0.0.1:4000/callback", host(), url, "Docs",
                                                      std::move(settings), std::move(scopes)));
}

// The hint offers whichever ways the settings name: a token, a client id, or both joined by "or".
// The last two rows expect the same text, because a secret variable is of no use without a client
// id variable.
TEST(RegistrationHint, NamesTheVariablesToFill) {
  struct Case {
    std::optional<std::string> token, id, secret;
    std::string expected;
  };
  const std::string app_way = "create an OAuth app at Docs with the callback http://127.0.0.1 and paste its client id";
  for (const Case& c : std::vector<Case>{
           {"TOKEN_VAR", {}, {}, "Docs does not register apps on the fly. To sign in, paste a personal access token as "
                                 "TOKEN_VAR in the plugin's setup."},
           {{}, "ID_VAR", {}, "Docs does not register apps on the fly. To sign in, " + app_way +
                                  " as ID_VAR in the plugin's setup."},
           {"TOKEN_VAR", "ID_VAR", {}, "Docs does not register apps on the fly. To sign in, paste a personal access token "
                                       "as TOKEN_VAR in the plugin's setup, or " + app_way +
                                           " as ID_VAR in the plugin's setup."},
           {{}, "ID_VAR", "SECRET_VAR", "Docs does not register apps on the fly. To sign in, " + app_way +
                                            " and secret as ID_VAR and SECRET_VAR in the plugin's setup."},
           {{}, {}, "SECRET_VAR", "Docs does not register apps on the fly and the plugin names no client id."},
           {{}, {}, {}, "Docs does not register apps on the fly and the plugin names no client id."},
       }) {
    OAuthSettings settings;
    settings.token_variable = c.token;
    settings.client_id_variable = c.id;
    settings.client_secret_variable = c.secret;
    EXPECT_EQ(explain_missing_client_registration(settings, "Docs"), c.expected);
  }
}

// Only a 401 yields a challenge: the 200 row carries the header and still gives nothing. Of
// several headers the first is taken whole, and a value with a character outside visible ASCII
// counts as no challenge, though a tab is allowed. The accented letter is sent as bytes above 126
// and so drops its value.
TEST(ChallengeProbe, TakesTheFirstVisibleChallengeOfA401) {
  struct Case {
    std::string name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"200", 200, {{"WWW-Authenticate", "Bearer x"}}, std::nullopt},
           {"406", 406, {}, std::nullopt},
           {"401 without", 401, {}, std::nullopt},
           {"a byte above 126", 401, {{"WWW-Authenticate", "Bearer realm=\"caf\u00e9\""}}, std::nullopt},
           {"a tab", 401, {{"WWW-Authenticate", "Bearer\trealm=\"x\""}}, "Bearer\trealm=\"x\""},
           {"two", 401, {{"WWW-Authenticate", "Bearer a=\"1\""}, {"WWW-Authenticate", "Basic b"}}, "Bearer a=\"1\""},
       }) {
    // A new server for each row keeps the log to this row's requests, so the front entry below is
    // this row's probe.
    testing::TempFolder folder;
    testing::ScriptedHttpServer server(folder.path(), routes({{"/mcp", route(c.status, json::Value(""), c.headers)}}));
    EXPECT_EQ(shared_runtime().block_on(probe_auth_challenge(host(), server.url("/mcp"))), c.expected) << c.name;
    const json::Value probe = server.requests("POST", "/mcp").front();
    // The log keeps header names in the order they were received, so this pins the sequence on the
    // wire and not just the presence of each header.
    EXPECT_EQ(json::write_compact(*probe.find("order")),
              R"(["host","accept","content-type","content-length"])") << c.name;
    EXPECT_EQ(probe.find("body")->as_string(),
              R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"Zelto","version":"0.1.9"}}})");
  }
}

// No metadata document is served here, so discovery has to try every candidate and then fall back
// to fixed paths below the server's own address. Registration still succeeds at /register, and the
// sign-in page is taken to be /authorize.
TEST(BeginAuthorization, DiscoversInOrderAndRegistersWithTheFixedBody) {
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(
      folder.path(),
      routes({{"/mcp", route(401, json::Value(""), {{"WWW-Authenticate", R"(Bearer resource_metadata="{base}/rm")"}})},
              {"/register", route(201, json::Value(json::Object{{"client_id", json::Value("registered")}}))}}));
  OAuthSettings settings;
  settings.client_name = "Docs Client";
  auto began = begin(server, settings, {"a", "b"});
  ASSERT_TRUE(began.ok()) << began.error().message();
  // The address named in the challenge comes first, then the well-known resource document with the
  // server's path, then the one without it. Both kinds of authorization server metadata follow,
  // and registration comes last, once nothing else has named an endpoint.
  EXPECT_EQ(paths(server), (std::vector<std::string>{"POST /mcp", "GET /rm", "GET /.well-known/oauth-protected-resource/mcp",
                                                     "GET /.well-known/oauth-protected-resource",
                                                     "GET /.well-known/oauth-authorization-server",
                                                     "GET /.well-known/openid-configuration", "POST /register"}));
  // The body is compared as text, so member order counts too. The two scopes "a" and "b" are
  // joined by one space, and the client name comes from the settings.
  EXPECT_EQ(server.requests("POST", "/register").front().find("body")->as_string(),
            R"({"client_name":"Docs Client","redirect_uris":["http://127.0.0.1:4000/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"],"scope":"a b","application_type":"native"})");

  EXPECT_TRUE(began->url.starts_with(server.url("/authorize?"))) << began->url;
  std::map<std::string, std::string> query = query_of(began->url);
  EXPECT_EQ(query["response_type"], "code");
  EXPECT_EQ(query["client_id"], "registered");
  // S256 sends the SHA-256 digest of the verifier in base64url without padding: 32 bytes are 256
  // bits, and at 6 bits a character that takes 43 characters.
  EXPECT_EQ(query["code_challenge"].size(), 43u);
  EXPECT_EQ(query["code_challenge_method"], "S256");
  EXPECT_EQ(query["redirect_uri"], "http://127.0.0.1:4000/callback");
  // The state differs from one sign-in to the next, so only its length can be checked; 43
  // characters are again what 32 bytes need.
  EXPECT_EQ(query["state"].size(), 43u);
  EXPECT_EQ(query["scope"], "a b");
  // The resource is the MCP server's own URL, not the authorization server's, so that the token is
  // asked for this server.
  EXPECT_EQ(query["resource"], server.url("/mcp"));
}

// Here the resource document names an authorization server with a path of its own. The well-known
// part goes between host and path, so {base}/tenant is looked up at
// /.well-known/oauth-authorization-server/tenant. The first document found ends each search, which
// leaves just three requests.
TEST(BeginAuthorization, FollowsTheResourceMetadataToItsAuthorizationServer) {
  testing::TempFolder folder;
  // The metadata offers no registration endpoint, so this sign-in can succeed only through the
  // configured client id.
  json::Value tenant = metadata("");
  // The issuer must equal the address that the resource document gave, path included; with the
  // plain {base} it would name another issuer.
  tenant.as_object().set("issuer", json::Value("{base}/tenant"));
  testing::ScriptedHttpServer server(
      folder.path(),
      routes({{"/.well-known/oauth-protected-resource/mcp",
               route(200, json::Value(json::Object{{"resource", json::Value("{base}/mcp")},
                                                   {"authorization_servers",
                                                    json::Value(json::Array{json::Value("{base}/tenant")})}}))},
              {"/.well-known/oauth-authorization-server/tenant", route(200, tenant)}}));
  OAuthSettings settings;
  settings.client_id = "configured";
  auto began = begin(server, settings);
  ASSERT_TRUE(began.ok()) << began.error().message();
  EXPECT_EQ(paths(server), (std::vector<std::string>{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                                     "GET /.well-known/oauth-authorization-server/tenant"}))
      << "a configured client id registers nothing";
  std::map<std::string, std::string> query = query_of(began->url);
  EXPECT_EQ(query["client_id"], "configured");
  // Without scopes the parameter is left out, not sent empty. The check uses count because reading
  // query["scope"] would itself add the name to the map.
  EXPECT_EQ(query.count("scope"), 0u);
}

// Each row breaks one step of the sign-in and expects the text to start with the sentence given.
// Only the start is compared, since some messages go on with a parser's detail or with the
// server's address, which changes from run to run.
TEST(BeginAuthorization, FailuresReadAsOneSentence) {
  struct Case {
    std::string name;
    json::Value config;
    OAuthSettings settings;
    std::string url_path;  // "" for /mcp, or a whole URL
    std::string expected;
  };
  OAuthSettings with_metadata;
  // This text only marks that the row wants a metadata URL; the loop puts the real address in its
  // place once the server runs.
  with_metadata.auth_server_metadata_url = "{url}/meta";
  OAuthSettings with_token_variable;
  with_token_variable.token_variable = "TOKEN_VAR";
  json::Value wrong_issuer = metadata();
  wrong_issuer.as_object().set("issuer", json::Value("https://other.example"));
  // The issuer still matches in this document, so the check on the endpoint's scheme is the one
  // that fails.
  json::Value plain_endpoint = metadata();
  plain_endpoint.as_object().set("token_endpoint", json::Value("http://tokens.example/token"));
  // The rows are taken by plain reference because the loop completes their settings. The temporary
  // vector lives until the loop ends.
  for (Case& c : std::vector<Case>{
           {"unparsable", routes({}), {}, "not a url", "Docs: the server URL does not parse: "},
           {"metadata that does not load", routes({{"/meta", route(500)}}), with_metadata, "",
            "Docs's authorization server metadata answered 500 Internal Server Error."},
           {"no registration", routes({{"/.well-known/oauth-authorization-server", route(200, metadata(""))}}),
            with_token_variable, "",
            "Docs does not register apps on the fly. To sign in, paste a personal access token as TOKEN_VAR in the "
            "plugin's setup."},
           {"refused registration", routes({{"/register", route(400)}}), {}, "",
            "Docs does not register apps on the fly and the plugin names no client id."},
           {"another issuer", routes({{"/.well-known/oauth-authorization-server", route(200, wrong_issuer)}}), {}, "",
            "Docs does not offer a sign-in: the metadata names the issuer https://other.example rather than "},
           {"an endpoint over plain http",
            routes({{"/.well-known/oauth-authorization-server", route(200, plain_endpoint)}}), {}, "",
            "Docs does not offer a sign-in: its endpoint http://tokens.example is not https"},
           {"a server over plain http", routes({}), {}, "http://mcp.example/mcp",
            "Docs uses plain http, and Zelto sends sign-ins and tokens only over https."},
       }) {
    testing::TempFolder folder;
    testing::ScriptedHttpServer server(folder.path(), c.config);
    // The port exists only after the server has started, so the address is filled in here and not
    // in the table. Rows without a metadata URL keep going through discovery.
    if (c.settings.auth_server_metadata_url) c.settings.auth_server_metadata_url = server.url("/meta");
    auto began = begin(server, c.settings, {}, c.url_path.empty() ? "" : c.url_path);
    ASSERT_FALSE(began.ok()) << c.name;
    EXPECT_TRUE(began.error().message().starts_with(c.expected)) << c.name << ": " << began.error().message();
    // Both of these are refused on the URL alone, before the challenge probe, so the log must be
    // empty. The other rows fail only after at least one request.
    if (c.name == "unparsable" || c.name == "a server over plain http") {
      EXPECT_TRUE(server.requests().empty()) << c.name << ": nothing is sent";
    }
  }
}

// The two rows stand one second on either side of the limit: at 44 seconds the answer is still
// used, at 46 the sign-in has given up. Virtual time moves by hand, so the test takes about a
// second per row instead of 45.
TEST(BeginAuthorization, GivesUpAfterFortyFiveSeconds) {
  struct Case {
    std::chrono::seconds answered_after;
    bool used;
  };
  for (const Case& c : std::vector<Case>{{std::chrono::seconds(44), true}, {std::chrono::seconds(46), false}}) {
    testing::TempFolder folder;
    // The probe's answer waits in real time while the test moves the
    // sign-in's clock: it arrives at the virtual time of the case.
    testing::ScriptedHttpServer server(folder.path(),
                                       routes({{"/mcp", route(200, json::Value(""), {}, 1.0)},
                                               {"/.well-known/oauth-authorization-server", route(200, metadata())},
                                               {"/register", route(201, json::Value(json::Object{
                                                                             {"client_id", json::Value("c")}}))}}));
    testing::ManualClock clock;
    // The sign-in blocks its thread, so it runs on another one while this thread moves the clock.
    // The future is declared after the server and the clock that the task refers to, so it is
    // destroyed first and waits for the task, even when the assertion below ends the test early.
    auto future = std::async(std::launch::async, [&] {
      return shared_runtime().block_on(begin_sign_in_with_timeout(clock, "http://127.0.0.1:4000/callback", host(),
                                                           server.url("/mcp"), "Docs", {}, {}));
    });
    // The clock may move only once the sign-in sleeps until its deadline. Were it moved earlier,
    // the deadline would be counted from the later time and the 46 second row would not expire.
    ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + kBeginSignInLimit));
    // The scripted answer is still held back for its real second at this point. After 44 seconds
    // the timer stays pending and the answer wins; after 46 the timer fires first.
    clock.advance(c.answered_after);
    auto began = future.get();
    EXPECT_EQ(began.ok(), c.used) << c.answered_after.count();
    if (!c.used) {
      EXPECT_EQ(began.error().message(), "Docs did not answer the sign-in in time.");
    }
  }
}

// A pending authorization with a configured client, its token endpoint
// answering `token`.
struct Pending {
  // Brings a sign-in up to the point where the browser would return. The configured client id and
  // metadata URL avoid registration and discovery, so a test can look at the token exchange alone.
  explicit Pending(json::Value token, std::optional<std::string> secret = std::nullopt,
                   std::vector<std::string> auth_methods = {})
      : server(folder.path(), routes({{"/meta", route(200, with_methods(auth_methods))}, {"/token", token}})) {
    OAuthSettings settings;
    settings.client_id = "client";
    settings.client_secret = secret;
    settings.auth_server_metadata_url = server.url("/meta");
    auto began = begin(server, settings);
    // A constructor cannot use the ASSERT macros, as they return from the function, so a failure
    // is recorded with EXPECT.
    EXPECT_TRUE(began.ok()) << began.error().message();
    url = began->url;
    authorization.emplace(std::move(began->pending));
  }
  // Static because the constructor calls it while the server member is still being built. An empty
  // list leaves the member out of the document, which differs from a server that lists no methods:
  // the client then falls back to its default.
  static json::Value with_methods(const std::vector<std::string>& methods) {
    json::Value document = metadata();
    json::Array list;
    for (const std::string& method : methods) list.push_back(json::Value(method));
    if (!methods.empty()) document.as_object().set("token_endpoint_auth_methods_supported", json::Value(std::move(list)));
    return document;
  }
  // Read back from the authorization URL, just as a real authorization server would learn it
  // before passing it to the callback.
  std::string state() { return query_of(url)["state"]; }
  // Moves the pending authorization out, so it may be called once for each Pending. The fixed time
  // becomes signed_in_at in the document, and its quarter second shows that fractions are kept.
  Result<json::Value> complete(std::string callback) {
    return shared_runtime().block_on(complete_authorization_code(std::move(*authorization), std::move(callback), "Docs", 1700000000.25));
  }

  // Must stay above the server: members are built in the order of declaration, and the server is
  // given this folder's path. On destruction the server goes first, while its folder still exists.
  testing::TempFolder folder;
  testing::ScriptedHttpServer server;
  std::string url;
  // Optional because it can be filled only after the server runs and the sign-in has begun, both
  // of which happen in the constructor's body.
  std::optional<OAuthAuthorization> authorization;
};

// The callback is checked before anything is sent: an error in it, a missing query, a missing code
// or a foreign state each end the sign-in without a token request. The denied row carries a code
// and the right state too, so the error takes precedence over both.
TEST(CompleteAuthorization, ChecksTheCallbackThenExchangesTheCode) {
  // The empty scope and the null refresh token are there to be dropped: the stored document in the
  // last row holds just the access token and its type.
  const json::Value tokens = route(200, json::Value(json::Object{{"access_token", json::Value("a")},
                                                                 {"token_type", json::Value("bearer")},
                                                                 {"scope", json::Value("")},
                                                                 {"refresh_token", json::Value(nullptr)}}));
  struct Case {
    std::string name;
    std::string query;  // "{state}" stands for the sign-in's state
    json::Value token;
    std::string expected;  // the error, or the document
    bool exchanged;
  };
  for (const Case& c : std::vector<Case>{
           {"denied", "?error=access_denied&code=x&state={state}", tokens, "The sign-in was denied.", false},
           {"no query", "", tokens, "Docs rejected the sign-in: the callback carries no query", false},
           {"no code", "?state={state}", tokens, "Docs rejected the sign-in: the callback carries no code", false},
           {"another state", "?code=x&state=other", tokens,
            "Docs rejected the sign-in: the callback's state is not this sign-in's", false},
           {"refused", "?code=x&state={state}",
            route(400, json::Value(json::Object{{"error", json::Value("invalid_grant")}})),
            "Docs rejected the sign-in: the token endpoint refused: invalid_grant", true},
           {"a description alone is no error", "?error_description=x&code=x&state={state}", tokens,
            R"({"client_id":"client","signed_in_at":1700000000.25,"tokens":{"access_token":"a","token_type":"bearer"}})",
            true},
       }) {
    Pending pending(c.token);
    std::string query = c.query;
    // Each Pending has a state of its own, so the table can hold only a placeholder; 7 is the
    // length of "{state}". The row with a foreign state has no placeholder and stays as written.
    if (auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, pending.state());
    auto completed = pending.complete("http://127.0.0.1:4000/callback" + query);
    // Error text and document go through one comparison, so a row that succeeds where it should
    // fail shows the document it got.
    EXPECT_EQ(completed.ok() ? json::write_compact(*completed) : completed.error().message(), c.expected) << c.name;
    const std::vector<json::Value> exchanges = pending.server.requests("POST", "/token");
    // Also asserts that a code is exchanged once and not retried, even when the token endpoint
    // refuses it. The assertion guards the read of the front entry below.
    ASSERT_EQ(exchanges.size(), c.exchanged ? 1u : 0u) << c.name;
    if (!c.exchanged) continue;
    // The token request's body is form-encoded, which reads like a query; the added question mark
    // lets query_of start at the body's first character.
    std::map<std::string, std::string> form = query_of("?" + exchanges.front().find("body")->as_string());
    EXPECT_EQ(form["grant_type"], "authorization_code") << c.name;
    EXPECT_EQ(form["redirect_uri"], "http://127.0.0.1:4000/callback") << "byte-equal to the URL's";
    EXPECT_EQ(form["client_id"], "client");
    // The verifier itself is sent here, while the URL carried only its digest. 86 characters are
    // 64 bytes in base64url without padding (512 bits at 6 a character), within the 43 to 128 that
    // PKCE allows.
    EXPECT_EQ(form["code_verifier"].size(), 86u);
    EXPECT_EQ(form["resource"], pending.server.url("/mcp"));
  }
}

// HTTP Basic is used when the metadata says nothing of methods and whenever it is listed, even
// after client_secret_post. The secret goes into the form only where client_secret_post is the
// sole method offered.
TEST(CompleteAuthorization, AClientSecretGoesAsTheMetadataAsks) {
  const json::Value tokens = route(200, json::Value(json::Object{{"access_token", json::Value("a")}}));
  struct Case {
    std::vector<std::string> methods;
    bool basic;
  };
  for (const Case& c : std::vector<Case>{{{}, true},
                                         {{"client_secret_post"}, false},
                                         {{"client_secret_post", "client_secret_basic"}, true}}) {
    Pending pending(tokens, "s3cret", c.methods);
    auto completed = pending.complete("http://127.0.0.1:4000/callback?code=x&state=" + pending.state());
    ASSERT_TRUE(completed.ok()) << completed.error().message();
    const json::Value exchange = pending.server.requests("POST", "/token").front();
    std::map<std::string, std::string> form = query_of("?" + exchange.find("body")->as_string());
    // Together with the next check this shows that the secret travels in one place only: either
    // the header is there and the form lacks the secret, or the header reads as empty and the form
    // has it.
    EXPECT_EQ(testing::logged_header(exchange, "authorization"), c.basic ? "Basic Y2xpZW50OnMzY3JldA==" : "");
    EXPECT_EQ(form.count("client_secret"), c.basic ? 0u : 1u);
  }
}

// Covers the ways a metadata fetch can end, with a prefix that tells them apart: no answer at all,
// an answer with another status, and a body that is not the expected JSON. The oversized body is 3
// << 19 = 1,572,864 bytes, which is 1.5 MiB and so above the limit of 1 MiB.
TEST(AuthServerMetadata, LoadsOrSaysWhyNot) {
  struct Case {
    std::string name;
    json::Value answer;
    bool closed_port;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"closed port", route(200), true, "Docs's authorization server metadata did not load: "},
           {"404", route(404, json::Value("a body")), false, "Docs's authorization server metadata answered 404 Not Found."},
           {"500", route(500), false, "Docs's authorization server metadata answered 500 Internal Server Error."},
           {"HTML", route(200, json::Value("<html></html>"), {{"Content-Type", "text/html"}}), false,
            "Docs's authorization server metadata does not read: "},
           {"good", route(200, metadata()), false, ""},
           // A body that cannot be read is the HTTP client's own account, with no prefix.
           {"body over the bound", route(200, json::Value(std::string((std::size_t{3} << 19), 'a'))), false,
            "The answer is over the 1 MiB limit"},
           // Sign-in requests have the host's whole-request limit, here 1 s.
           {"stalled", route(200, metadata(), {}, 3), false, "Docs's authorization server metadata did not load: "},
       }) {
    testing::TempFolder folder;
    testing::ScriptedHttpServer server(folder.path(), routes({{"/meta", c.answer}}));
    std::string url = server.url("/meta");
    if (c.closed_port) {
      // The child lets the system choose a port, prints it and closes the socket, so the address
      // points to a port where nobody listens and the connection is refused.
      testing::LocalServerProcess probe(testing::python3_program(),
                                        {"-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); "
                                               "print(s.getsockname()[1], flush=True); s.close()"});
      url = probe.url("/meta");
    }
    // One second is short enough for the stalled row, whose answer is held back for three, while
    // the other rows answer at once.
    const HostHttp limited{http::HttpClient::create(), std::chrono::seconds(1)};
    auto loaded = shared_runtime().block_on(fetch_auth_server_metadata(url, "Docs", limited));
    EXPECT_TRUE((loaded.ok() ? std::string() : loaded.error().message()).starts_with(c.expected))
        << c.name << ": " << (loaded.ok() ? "" : loaded.error().message());
    // The closed-port row never reaches the scripted server, so its log has no front entry to
    // read.
    if (!c.closed_port) {
      EXPECT_EQ(testing::logged_header(server.requests("GET", "/meta").front(), "accept"), "application/json");
    }
  }
}

}  // namespace
}  // namespace zelto::mcp
