/*
 * Finds the stored contents of fills' attachments before their rows are deleted, and removes those
 * contents from S3 afterwards. The removal runs as a spawned task that shares a signal with the
 * caller's waiting task.
 */
#include "services/attachment_cleanup.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/pg.hpp"

namespace velunda::services {
namespace {

// Takes its arguments by value, since it may outlive the caller that they came from.
Task<> remove_each(S3Service storage, std::vector<std::string> keys, std::source_location caller,
                   std::shared_ptr<async::Signal> done) {
  for (const auto& key : keys) {
    // One failed removal does not stop the rest, and the signal below is still given.
    if (const auto removed = co_await storage.remove(key); !removed)
      log::write(log::Level::Warn, caller, fmt::format("Failed to delete S3 object {}: {}", key, removed.error()));
  }
  done->notify();
}

Task<> wait_for(std::shared_ptr<async::Signal> done) { co_await done->wait(); }

}  // namespace

// Locking in id order keeps two transactions with overlapping fills from deadlocking on each
// other's rows.
Task<pg::Result<std::vector<std::string>>> attachment_keys_of_fills(pg::Transaction& tx, Uuid workspace_id,
                                                                    std::span<const std::string> fill_ids) {
  // A statement of its own, so that the next one sees an upload that this one had to wait for.
  tx.defer("SELECT FROM strips WHERE workspace_id = $1 AND id = ANY($2) ORDER BY id FOR UPDATE", workspace_id,
           fill_ids);
  return tx.fetch_all<std::string>("SELECT s3_key FROM file_attachment WHERE workspace_id = $1 AND fill_id = ANY($2)",
                                   workspace_id, fill_ids);
}

// A plain function, not a coroutine, so the spawn happens at the call and not at the first await.
Task<> remove_attachment_contents(const S3Service& storage, std::vector<std::string> keys,
                                  std::source_location caller) {
  auto done = std::make_shared<async::Signal>();
  async::spawn(remove_each(storage, std::move(keys), caller, done));
  return wait_for(std::move(done));
}

}  // namespace velunda::services
