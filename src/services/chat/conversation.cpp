/*
 * Takes the first of three candidates whose key is not empty; an unset variable and an absent
 * client key both turn into an empty key and are passed over alike.
 */
#include "services/chat/conversation.hpp"

#include "platform/env.hpp"

namespace velunda::services::chat {

std::optional<Provider> resolve_llm_provider(std::optional<std::string> client_key) {
  for (const auto& provider : {Provider{chat_with_mistral, env::get_or("MISTRAL_API_KEY", "")},
                               Provider{chat_with_claude, env::get_or("ANTHROPIC_API_KEY", "")},
                               Provider{chat_with_mistral, std::move(client_key).value_or("")}})
    if (!provider.api_key.empty()) return provider;
  return std::nullopt;
}

}  // namespace velunda::services::chat
