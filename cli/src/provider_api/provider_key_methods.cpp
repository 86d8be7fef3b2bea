#include "cli/src/provider_api/provider_key_methods.hpp"

#include "cli/src/app/app.hpp"
#include "cli/src/credentials/credentials.hpp"

namespace zelto::provider_api {

Result<std::string> required_text(const json::Value& params, std::string_view name) {
  const json::Value* value = params.is_object() ? params.find(name) : nullptr;
  if (value == nullptr || !value->is_string() || value->as_string().empty()) {
    return fail("missing " + std::string(name));
  }
  return value->as_string();
}

Result<ApiKeyReply> providers_api_key(app::App& app, const json::Value& params) {
  const std::string kind = ZELTO_TRY(required_text(params, "kind"));
  return app.credentials.with_lock([&](const credentials::Credentials& c) -> Result<ApiKeyReply> {
    if (credentials::is_custom_provider_id(kind)) {
      const auto found = c.custom.find(kind);
      if (found == c.custom.end()) return fail(std::string(unknown_provider_text));
      return ApiKeyReply{found->second.api_key, found->second.base_url};
    }
    const std::optional<credentials::ApiKeyCredential>* field = credentials::api_key_field(c, kind);
    if (field == nullptr) return fail(std::string(not_an_api_key_provider_text));
    if (!*field) return ApiKeyReply{};
    return ApiKeyReply{(*field)->api_key, (*field)->base_url};
  });
}

void register_provider_key_methods(MethodRegistry& registry) {
  registry.add("providers.api_key", [](app::App& app, json::Value params) -> Task<Result<json::Value>> {
    auto reply = providers_api_key(app, params);
    if (!reply.ok()) co_return fail(std::move(reply).error());
    co_return json::to_value(*reply);
  });
}

}  // namespace zelto::provider_api
