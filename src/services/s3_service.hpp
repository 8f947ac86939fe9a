#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/task.hpp"
#include "platform/uuid.hpp"

namespace velunda::services {

// Where the contents of attachments are kept: an S3 bucket or a local directory, under the same keys in either.
// It never changes, so any loop may use it, and a copy is cheap. Nothing is retried or logged here.
class S3Service {
 public:
  class Backend;

  // From S3_ENDPOINT, S3_ACCESS_KEY, S3_SECRET_KEY, S3_BUCKET and S3_REGION. Fails without the two keys; the store
  // itself is not asked.
  static Result<S3Service> from_env();
  static S3Service filesystem(std::filesystem::path directory);

  // "{workspace}/fills/{fill}/{attachment}/{name}", the name reduced to one path component of at most 200 bytes.
  static std::string attachment_key(Uuid workspace_id, std::string_view fill_id, Uuid attachment_id,
                                    std::string_view file_name);

  // A failure may leave the content behind, for the caller to `remove`.
  Task<Result<>> store(std::string_view key, std::string content, std::string_view content_type) const;
  Task<Result<std::string>> fetch(std::string_view key) const;
  // Content that is gone already counts as removed.
  Task<Result<>> remove(std::string_view key) const;

 private:
  explicit S3Service(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}

  std::shared_ptr<const Backend> backend_;
};

}  // namespace velunda::services
