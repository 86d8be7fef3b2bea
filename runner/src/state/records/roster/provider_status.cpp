/*
 * Turns provider rows and their parts into JSON by handing each to the json codec, which works
 * from the field tables in the header. A change of key, member order or omission belongs in those
 * tables, and the text and value forms then follow it together.
 */
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::roster {

std::string_view custom_api_name(CustomApi api) {
  // When the codec has no name for the value, the result is empty rather than an error.
  return json::Codec<CustomApi>::name_of(api).value_or(std::string_view());
}

void write_custom_api_json(std::string& out, CustomApi api) { json::append_json(out, api); }

json::Value write_custom_api_value(CustomApi api) { return json::to_value(api); }

void write_provider_status_json(std::string& out, const ProviderStatus& status) {
  json::append_json(out, status);
}

std::string provider_status_json(const ProviderStatus& status) { return json::to_json(status); }

json::Value write_provider_status_value(const ProviderStatus& status) { return json::to_value(status); }

void write_status_model_json(std::string& out, const StatusModel& model) { json::append_json(out, model); }

json::Value write_status_model_value(const StatusModel& model) { return json::to_value(model); }

json::Value write_custom_model_value(const CustomModel& model) { return json::to_value(model); }

}  // namespace zelto::roster
