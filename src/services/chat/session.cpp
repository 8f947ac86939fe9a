#include "services/chat/session.hpp"

namespace velunda::services::chat {

Draft::Shared ChatSession::draft() const {
  const std::scoped_lock lock(draft_mutex_);
  return draft_;
}

void ChatSession::set_draft(Draft::Shared draft) {
  const std::scoped_lock lock(draft_mutex_);
  draft_.swap(draft);  // the old one is freed outside the lock
}

Task<ChatSession::Saving> ChatSession::begin_save() {
  auto turn = co_await save_mutex_.lock();
  co_return Saving{std::move(turn), stored_};
}

}  // namespace velunda::services::chat
