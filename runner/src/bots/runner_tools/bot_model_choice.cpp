/*
 * Decides which provider, model and thinking level a bot ends up with when some of the three are
 * passed, and words the outcome or the refusal. Provider facts are read under the credentials lock
 * and then used as a copy. Choices are settled from the outside in: the provider first, then a
 * model from its list, then a level that model allows, because each step is judged against the
 * result of the one before. Throughout, an absent model means the first entry of the provider's
 * list.
 */
#include "runner/src/bots/runner_tools/bot_model_choice.hpp"

#include <algorithm>
#include <utility>

#include "base/src/text/ascii_case.hpp"
#include "models/src/thinking_level.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::runner_tools {
namespace {

// What one look at the credentials gives for a provider.
struct ProviderFacts {
  std::vector<std::string> ids;
  std::string display_name;
  // Order matters: the first entry stands for the provider's default.
  std::vector<credentials::ProviderModel> models;
};

// All three facts come from one hold of the lock, so they describe the same state of the
// credentials.
ProviderFacts read_provider(app::App& app, std::string_view provider) {
  return credentials::room(app).record.with_lock([&](const credentials::Credentials& stored) {
    const credentials::CredentialsService& service = credentials::credentials_service(app);
    return ProviderFacts{service.list_provider_ids(stored), service.provider_display_name(stored, provider),
                         service.list_provider_models(stored, provider)};
  });
}

// The providers other than `chosen` whose models match the text.
std::vector<std::string> providers_knowing(app::App& app, const std::vector<std::string>& ids,
                                           std::string_view chosen, std::string_view model) {
  // Takes the lock again by itself, so it must be called after read_provider has returned, not
  // from inside its callback.
  return credentials::room(app).record.with_lock([&](const credentials::Credentials& stored) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (id == chosen) continue;
      if (match_model_entry(credentials::credentials_service(app).list_provider_models(stored, id), model)) out.push_back(id);
    }
    return out;
  });
}

// "vendor/team/m-1" gives "m-1"; an id without a slash is returned whole.
std::string_view after_last_slash(std::string_view id) {
  const std::size_t slash = id.rfind('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

constexpr std::array<models::ThinkingLevel, 7> all_levels{
    models::ThinkingLevel::off,  models::ThinkingLevel::minimal, models::ThinkingLevel::low,
    models::ThinkingLevel::medium, models::ThinkingLevel::high, models::ThinkingLevel::xhigh,
    models::ThinkingLevel::max};

// The entry of the model (the first for the default); none when the list
// has no such entry.
const credentials::ProviderModel* entry_for(const std::vector<credentials::ProviderModel>& entries,
                                    const std::optional<std::string>& model) {
  if (!model) return entries.empty() ? nullptr : &entries.front();
  for (const auto& entry : entries) {
    if (entry.id == *model) return &entry;
  }
  return nullptr;
}

// With no entry to consult, nothing is known about the model, so all levels are allowed. An entry
// with an empty list is different: it yields no levels, and a request for one is then refused.
std::vector<models::ThinkingLevel> allowed_levels(const std::vector<credentials::ProviderModel>& entries,
                                                  const std::optional<std::string>& model) {
  if (const auto* entry = entry_for(entries, model)) return entry->levels;
  return {all_levels.begin(), all_levels.end()};
}

bool allows(const std::vector<models::ThinkingLevel>& levels, models::ThinkingLevel level) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// `facts.models` must not be empty, since its front is read for the default; resolve_bot_model
// calls this only after testing that.
std::string model_not_found_text(app::App& app, const ProviderFacts& facts, std::string_view provider,
                                 std::string_view model) {
  std::vector<std::string> listed;
  const std::size_t shown = std::min(facts.models.size(), listed_models_limit);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& entry = facts.models[i];
    listed.push_back(entry.name == entry.id ? entry.id : entry.id + " (" + entry.name + ")");
  }
  // With 43 models, 40 are listed and the last item reads "and 3 more".
  if (facts.models.size() > shown) listed.push_back("and " + std::to_string(facts.models.size() - shown) + " more");
  std::string text = facts.display_name + " has no model " + std::string(model) + ". Use one of: " +
                     joined(listed, ", ") + "; or default, which is " + facts.models.front().name + ".";
  const auto elsewhere = providers_knowing(app, facts.ids, provider, model);
  if (!elsewhere.empty()) {
    text += " " + std::string(model) + " runs on another provider: pass provider " + joined(elsewhere, " or ") +
            " with it.";
  }
  return text;
}

}  // namespace

// Two passes, so that an exact id late in the list beats a loose match early in it. For the
// entries "x/Alpha" and "alpha", the text "alpha" gives index 1, although the first entry would
// also match by its part after the slash. Among loose matches the earliest entry wins.
std::optional<std::size_t> match_model_entry(const std::vector<credentials::ProviderModel>& entries, std::string_view text) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == text) return i;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (text::equal_ignoring_ascii_case(text, entry.id) || text::equal_ignoring_ascii_case(text, entry.name) ||
        text::equal_ignoring_ascii_case(text, after_last_slash(entry.id))) {
      return i;
    }
  }
  return std::nullopt;
}

Status check_provider_id(app::App& app, std::string_view provider) {
  const auto ids = credentials::room(app).record.with_lock([&](const credentials::Credentials& stored) {
    return credentials::credentials_service(app).list_provider_ids(stored);
  });
  if (std::find(ids.begin(), ids.end(), provider) != ids.end()) return ok_status();
  return fail("Unknown provider " + std::string(provider) + ". Use one of: " + joined(ids, ", ") + ".");
}

std::string model_display_name(const std::vector<credentials::ProviderModel>& entries,
                               const std::optional<std::string>& model) {
  if (const auto* entry = entry_for(entries, model)) return entry->name;
  if (model) return *model;
  return "the default model";
}

// Works on a copy of `current`, so a failure at any step leaves the caller's choice as it was.
Result<BotModel> resolve_bot_model(const BotModel& current, app::App& app, std::optional<std::string_view> provider,
                                   std::optional<std::string_view> model, std::optional<std::string_view> thinking) {
  if (!provider && !model && !thinking) return current;
  BotModel out = current;
  // The old model and level belong to the old provider. Passing the provider the bot already has
  // clears nothing.
  if (provider && *provider != out.provider) {
    out.provider = std::string(*provider);
    out.model.reset();
    out.thinking.reset();
  }
  // Also tests the stored provider when only a model or level was passed, so a bot whose provider
  // is no longer listed cannot be given either one without a new provider.
  ZELTO_TRY_STATUS(check_provider_id(app, out.provider));
  const ProviderFacts facts = read_provider(app, out.provider);

  if (model) {
    // Taken after the provider step, so with a new provider it is empty and asking for "default"
    // then counts as no change.
    const std::optional<std::string> before = out.model;
    // Tested before the list is searched, so "default" works even when the provider lists no
    // models, and an entry of that name cannot be picked by it.
    if (text::equal_ignoring_ascii_case(*model, "default")) {
      out.model.reset();
    } else if (const auto found = match_model_entry(facts.models, *model)) {
      out.model = facts.models[*found].id;
    } else if (!facts.models.empty()) {
      return fail(model_not_found_text(app, facts, out.provider, *model));
    } else {
      return fail(facts.display_name + " lists no models.");
    }
    // A level kept from before is dropped without a failure when the new model does not allow it:
    // a bot at "high" moved to a model offering only off and low falls back to that model's
    // default. A level passed in this same call is tested below and does fail.
    if (out.model != before && out.thinking) {
      const auto level = models::parse_thinking_level(*out.thinking);
      if (!level.ok() || !allows(allowed_levels(facts.models, out.model), *level)) out.thinking.reset();
    }
  }

  if (thinking) {
    if (text::equal_ignoring_ascii_case(*thinking, "default")) {
      out.thinking.reset();
    } else {
      const auto level = models::parse_thinking_level(*thinking);
      if (!level.ok()) return fail("Unknown thinking level: " + std::string(*thinking));
      // Judged against the model chosen above, not the one the bot had before.
      const auto levels = allowed_levels(facts.models, out.model);
      if (allows(levels, *level)) {
        // Stores the level's own name rather than the caller's spelling, which keeps BotModel's
        // rule of a lower-case level.
        out.thinking = std::string(models::thinking_level_name(*level));
      } else if (levels.empty()) {
        return fail(model_display_name(facts.models, out.model) +
                    " has no thinking levels to pick from. Leave thinking out, or pass default.");
      } else {
        std::vector<std::string> names;
        for (const auto each : levels) names.emplace_back(models::thinking_level_name(each));
        return fail(model_display_name(facts.models, out.model) + " does not think at " +
                    std::string(models::thinking_level_name(*level)) + ". Use one of: " + joined(names, ", ") +
                    "; or default.");
      }
    }
  }
  return out;
}

// Does not fail for a stored model that has left the list: its id then stands in for the display
// name.
std::string describe_bot_model(const BotModel& bot_model, app::App& app) {
  const ProviderFacts facts = read_provider(app, bot_model.provider);
  std::string text;
  if (bot_model.model) {
    text = model_display_name(facts.models, bot_model.model);
  } else if (!facts.models.empty()) {
    text = facts.models.front().name + " (the default)";
  } else {
    text = "the default model";
  }
  text += " on " + facts.display_name;
  const auto* entry = entry_for(facts.models, bot_model.model);
  if (bot_model.thinking) {
    text += ", thinking " + *bot_model.thinking;
  } else if (entry == nullptr || !entry->levels.empty()) {
    text += ", thinking at its default";
  }
  return text;
}

}  // namespace zelto::runner_tools
