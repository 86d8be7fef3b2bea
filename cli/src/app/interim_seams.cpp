#include "cli/src/app/interim_seams.hpp"

#include "agent/src/http/http_client.hpp"
#include "agent/src/json/parse.hpp"
#include "agent/src/json/record.hpp"
#include "agent/src/base/user_agent.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/records/provider_rows.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::app {

namespace {

// The relay refuses clients that do not speak its protocol version.
constexpr std::string_view relay_protocol_header = "zelto-protocol";
constexpr std::string_view relay_protocol_version = "2";
constexpr std::chrono::seconds relay_http_timeout{60};
// A health reply is a small object; a larger one is not a relay's.
constexpr std::size_t health_reply_limit = 64 * 1024;

}  // namespace

Result<std::string> UnavailableKeyVault::device_id(const identity::MachineFile&) const {
  return fail(std::string(not_available_text));
}

Result<std::string> UnavailableKeyVault::box_public_key(const identity::MachineFile&) const {
  return fail(std::string(not_available_text));
}

Result<std::vector<std::uint8_t>> UnavailableKeyVault::sign(const identity::MachineFile&, std::string_view) const {
  return fail(std::string(not_available_text));
}

Result<std::vector<std::uint8_t>> UnavailableSealer::seal_envelope(const AccountKey&, std::string_view,
                                                                   std::string_view) const {
  return fail(std::string(not_available_text));
}

Result<std::vector<std::uint8_t>> UnavailableSealer::seal_box(std::string_view, std::string_view) const {
  return fail(std::string(not_available_text));
}

PlainRelayClient::PlainRelayClient() : http_(http::HttpClient::create()) {}

Task<Result<std::int64_t>> PlainRelayClient::fetch_relay_protocol(std::string url, CancellationToken abort) {
  http::HttpRequest request;
  request.url = url + "/v1/health";
  request.add_header(std::string(relay_protocol_header), std::string(relay_protocol_version));
  request.add_header("User-Agent", std::string(program_user_agent) + " (linux)");
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(relay_http_timeout);
  auto response = co_await http_->send(std::move(request), abort);
  if (!response.ok()) co_return fail(std::move(response).error());
  const std::uint16_t status = (*response)->head().status;
  std::string body;
  while (true) {
    auto chunk = co_await (*response)->read_chunk(abort);
    if (!chunk.ok()) co_return fail(std::move(chunk).error());
    if (!*chunk) break;
    body += **chunk;
    if (body.size() > health_reply_limit) co_return fail("the relay's health reply is too large");
  }
  if (status < 200 || status > 299) co_return fail("the relay answered " + std::to_string(status));
  auto reply = json::parse(body);
  if (!reply.ok()) co_return fail(std::move(reply).error().context("reading the relay's health reply"));
  const json::Value* protocol = reply->find("protocol");
  if (protocol == nullptr || !protocol->as_i64()) co_return fail("the relay's health reply has no protocol number");
  co_return *protocol->as_i64();
}

std::vector<std::string> CatalogCredentialsService::list_provider_ids(
    const credentials::Credentials& credentials) const {
  return roster::list_provider_ids(credentials::provider_row_inputs(credentials));
}

std::string CatalogCredentialsService::provider_display_name(const credentials::Credentials& credentials,
                                                             std::string_view provider) const {
  return roster::provider_display_name(credentials::provider_row_inputs(credentials), provider);
}

std::vector<roster::ProviderStatus> CatalogCredentialsService::list_provider_statuses(
    const credentials::Credentials& credentials) const {
  return roster::build_provider_statuses(credentials::provider_row_inputs(credentials), *catalog_.current());
}

std::vector<ProviderModel> CatalogCredentialsService::list_provider_models(const credentials::Credentials&,
                                                                           std::string_view provider) const {
  std::vector<ProviderModel> out;
  for (const auto* model : catalog_.current()->models_of_provider(provider)) {
    out.push_back(ProviderModel{model->id, model->name, model->levels, model->images});
  }
  return out;
}

std::optional<std::string> CatalogCredentialsService::default_model_for_provider(const credentials::Credentials&,
                                                                                 std::string_view provider) const {
  return catalog_.current()->first_model_of_provider(provider);
}

bool CatalogCredentialsService::model_accepts_images(const credentials::Credentials&, std::string_view provider,
                                                     std::string_view model) const {
  const auto catalog = catalog_.current();
  const auto* found = catalog->find_model(provider, model);
  return found != nullptr && found->images;
}

Result<std::shared_ptr<agent::Provider>> CatalogCredentialsService::build_model_provider(App& app, std::string_view provider,
                                                                                std::string_view) {
  const std::string name =
      app.credentials.with_lock([&](const credentials::Credentials& c) { return provider_display_name(c, provider); });
  return fail(name + " is not connected");
}

std::shared_ptr<const models::Catalog> BuiltinCatalogSource::current() const { return models::current_catalog(); }

Task<Status> BuiltinCatalogSource::refresh() { co_return Status(); }

Task<Status> BuiltinCatalogSource::force_refresh() { co_return Status(); }

BuiltinMarketplaceSource::BuiltinMarketplaceSource()
    : index_(std::make_shared<const json::Value>(json::Object{{"plugins", json::Array{}}})) {}

Task<Status> BuiltinMarketplaceSource::refresh() { co_return Status(); }

Task<Status> BuiltinMarketplaceSource::force_refresh() { co_return Status(); }

json::Value PlainRunnerViews::chat_view(App&, const chat::Chat& chat) {
  json::Value view = json::to_value(chat::ChatView{chat.meta, chat.unread_count, chat.usage});
  view.as_object().set("messages", json::Array{});
  view.as_object().set("has_more", false);
  return view;
}

json::Value PlainRunnerViews::routine_view(App&, const roster::Routine& routine) { return json::to_value(routine); }

std::vector<std::string> PlainRunnerViews::running_chat_ids(App& app) {
  return app.running_turns.with_lock([](const std::map<std::string, RunningTurn>& turns) {
    std::vector<std::string> ids;
    for (const auto& [job_id, turn] : turns) ids.push_back(turn.chat_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  });
}

std::vector<roster::LiveTurn> PlainRunnerViews::running_turn_list(App& app) {
  return app.running_turns.with_lock([](const std::map<std::string, RunningTurn>& turns) {
    std::vector<roster::LiveTurn> list;
    for (const auto& [job_id, turn] : turns) {
      list.push_back(roster::LiveTurn{job_id, turn.chat_id, turn.bot_id, turn.routine_id, turn.activity});
    }
    return list;
  });
}

void complete_seams(AppSeams& seams) {
  if (!seams.key_vault) seams.key_vault = std::make_unique<UnavailableKeyVault>();
  if (!seams.sealer) seams.sealer = std::make_unique<UnavailableSealer>();
  if (!seams.relay) seams.relay = std::make_unique<PlainRelayClient>();
  if (!seams.catalog) seams.catalog = std::make_unique<BuiltinCatalogSource>();
  if (!seams.credentials_service) seams.credentials_service = std::make_unique<CatalogCredentialsService>(*seams.catalog);
  if (!seams.plugins) seams.plugins = std::make_unique<NoPlugins>();
  if (!seams.marketplace) seams.marketplace = std::make_unique<BuiltinMarketplaceSource>();
  if (!seams.mcp_host) seams.mcp_host = std::make_unique<NoMcpHost>();
  if (!seams.views) seams.views = std::make_unique<PlainRunnerViews>();
}

}  // namespace zelto::app
