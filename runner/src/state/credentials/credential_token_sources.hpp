// The sign-in providers' token sources over the App's credentials: a load
// copies the saved sign-in, a save stores refreshed tokens the way every
// credentials change is stored (file, change time, publication,
// roster.changed).
#pragma once

#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"
#include "agent/src/providers/grok/grok_tokens.hpp"

namespace zelto::app {
class App;
}

namespace zelto::credentials {


// The App must outlive the source and every provider holding it.
class GrokTokenSource final : public agent::GrokTokenSource {
 public:
  explicit GrokTokenSource(app::App& app) : app_(app) {}
  // "Grok is not connected" while signed out.
  Task<Result<agent::GrokTokens>> load() override;
  Task<Status> save(agent::GrokTokens tokens) override;

 private:
  app::App& app_;
};

class ChatGptTokenSource final : public agent::ChatGptTokenSource {
 public:
  explicit ChatGptTokenSource(app::App& app) : app_(app) {}
  // "ChatGPT is not connected" while signed out.
  Task<Result<agent::ChatGptTokens>> load() override;
  Task<Status> save(agent::ChatGptTokens tokens) override;

 private:
  app::App& app_;
};

}  // namespace zelto::credentials
