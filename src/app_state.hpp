#pragma once

#include <memory>
#include <string>

#include "platform/http/exchange.hpp"
#include "platform/pg/pg.hpp"

namespace velunda {

namespace domain {
class FillSyncBroadcaster;
class PresenceStore;
class RateLimiter;
class WebhookDebouncer;
}  // namespace domain

namespace services {
class S3Service;
namespace chat {
class SessionStore;
}
}  // namespace services

// What all handlers share. Built once at start-up and never changed; every member is safe to use from any loop.
// The parts that few routes need are only declared here, so that the others need not compile them.
struct AppState {
  pg::Pool db;        // the application role: workspace data, inside `begin_with_rls`
  pg::Pool admin_db;  // the owner: sessions, keys, memberships and other look-ups across workspaces
  std::string strip_storage_path;
  std::shared_ptr<domain::PresenceStore> presence;
  std::shared_ptr<services::chat::SessionStore> chat_sessions;
  std::shared_ptr<domain::RateLimiter> rate_limiter;
  pg::Pool pool;  // the same pool as `db`, for the feature flags
  std::shared_ptr<const services::S3Service> attachment_storage;
  std::shared_ptr<domain::WebhookDebouncer> webhook_debouncer;
  std::shared_ptr<domain::FillSyncBroadcaster> fill_sync;
};

inline AppState& state_of(http::Exchange& exchange) { return *std::any_cast<AppState*>(exchange.state); }

template <>
struct http::Extractor<AppState> {
  static Admitted<std::reference_wrapper<AppState>> from(Exchange& exchange) { return state_of(exchange); }
};

}  // namespace velunda
