#pragma once

#include <memory>
#include <mutex>

#include "platform/async/sync.hpp"
#include "platform/cache/cache.hpp"
#include "platform/uuid.hpp"
#include "services/chat/draft.hpp"

namespace velunda::services::chat {

// One account's work on one plan, from its load or beginning to the next. A request that outlasts it changes a session
// which nobody finds any more, and never its successor.
class ChatSession {
 public:
  // `stored` is null for a plan that is not saved yet.
  ChatSession(Uuid workspace_id, Draft::Shared draft, Draft::Shared stored)
      : workspace_id_(workspace_id), draft_(std::move(draft)), stored_(std::move(stored)) {}

  // Where it was begun.
  Uuid workspace_id() const { return workspace_id_; }

  Draft::Shared draft() const;
  // Of requests that overlap, the last one decides.
  void set_draft(Draft::Shared draft);

  // One save at a time, so that no transaction is appended twice.
  struct Saving {
    async::Semaphore::Permit turn;
    Draft::Shared& stored;  // as last loaded or saved
  };
  Task<Saving> begin_save();

 private:
  Uuid workspace_id_;
  mutable std::mutex draft_mutex_;
  Draft::Shared draft_;
  async::Mutex save_mutex_;
  Draft::Shared stored_;
};

// The sessions by account. They live in memory only, and end after an hour without use.
class SessionStore : public Cache<Uuid, std::shared_ptr<ChatSession>> {
 public:
  explicit SessionStore(Clock clock = {})
      : Cache({.capacity = 1000, .time_to_idle = std::chrono::hours(1), .clock = clock}) {}
};

}  // namespace velunda::services::chat
