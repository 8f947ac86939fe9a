/*
 * Writes an event as JSON and publishes it under its fill's id, skipping both without receivers.
 */
#include "domain/fill_sync.hpp"

#include "platform/json/write.hpp"

namespace velunda::domain {

void FillSyncBroadcaster::broadcast(const FillSyncEvent& event) {
  if (!channels_.has_receivers(event.fill_id)) return;
  channels_.publish(event.fill_id, std::make_shared<std::string>(json::to_string(event)));
}

}  // namespace velunda::domain
