#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/json_datom.hpp"
#include "platform/async/broadcast.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

// What one save or submission appended to a fill.
struct FillSyncEvent {
  std::string fill_id;
  Uuid sender_id;
  std::vector<JsonDatom> datoms;
};
VELUNDA_RECORD(FillSyncEvent, CamelCase, fill_id, sender_id, datoms);

// Carries a fill's events to those who watch it in this process. Nothing is stored or replayed.
class FillSyncBroadcaster {
 public:
  // Never waits, so it belongs right behind the commit. It costs next to nothing while nobody watches the fill.
  void broadcast(const FillSyncEvent& event);

  // Each message is one event as JSON. A watcher that falls behind keeps the last 64.
  std::unique_ptr<async::Broadcast::Receiver> subscribe(const std::string& fill_id) {
    return channels_.subscribe(fill_id);
  }

 private:
  async::Broadcast channels_{64};
};

}  // namespace velunda::domain
