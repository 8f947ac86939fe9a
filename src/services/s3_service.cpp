/*
 * Stores, fetches and removes contents under string keys through a backend chosen when the service
 * is made: signed HTTP requests to a bucket, or files below a base directory. `S3Service` itself
 * only builds keys and forwards calls. The bucket sends its requests through one helper, which
 * adds address and credentials and turns an error status into a failure. The directory does its
 * file work in `async::blocking` and keeps the content type in a second file beside the content.
 */
#include "services/s3_service.hpp"

#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/http/client.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::services {

class S3Service::Backend {
 public:
  virtual ~Backend() = default;

  virtual Task<Result<>> store(std::string_view key, std::string content, std::string_view content_type) const = 0;
  virtual Task<Result<std::string>> fetch(std::string_view key) const = 0;
  virtual Task<Result<>> remove(std::string_view key) const = 0;
};

namespace {

// Leaves room for the side file's ending within the 255 bytes that file systems allow a name.
constexpr std::size_t max_name_bytes = 200;

class Bucket final : public S3Service::Backend {
 public:
  // Trailing slashes are cut from the endpoint before one is added, so an endpoint ending in
  // "9000//" and the name "a b" give "9000/a%20b/". For an endpoint of slashes alone, `npos + 1`
  // wraps to 0 and nothing of it is kept.
  Bucket(std::string_view endpoint, std::string_view name, http::AwsSigV4 credentials)
      : url_(fmt::format("{}/{}/", endpoint.substr(0, endpoint.find_last_not_of('/') + 1), text::percent_encode(name))),
        credentials_(std::move(credentials)) {}

  Task<Result<>> store(std::string_view key, std::string content, std::string_view content_type) const override {
    http::ClientRequest put{
        .method = "PUT", .headers = {{"Content-Type", std::string(content_type)}}, .body = std::move(content)};
    TRY(co_await send(key, std::move(put)) | or_fail("S3 put failed"));
    co_return ok;
  }

  Task<Result<std::string>> fetch(std::string_view key) const override {
    co_return co_await send(key, {.method = "GET"}) | or_fail("S3 get failed");
  }

  Task<Result<>> remove(std::string_view key) const override {
    // S3 answers the deletion of an absent key with success, so that case needs no branch here.
    TRY(co_await send(key, {.method = "DELETE"}) | or_fail("S3 delete failed"));
    co_return ok;
  }

 private:
  // Gives the body of a successful answer.
  Task<Result<std::string>> send(std::string_view key, http::ClientRequest request) const {
    // The slash is among the characters left as they are, so that the key's segments stay separate
    // parts of the path.
    request.url = url_ + text::percent_encode(key, "-._~/");
    request.aws_sigv4 = credentials_;
    auto response = TRY(co_await http::send(std::move(request)) | or_fail());
    // An error status still arrives as a response. Without this test `fetch` would give the
    // store's error text as content.
    if (!response.ok()) co_return fail(fmt::format("the store answered with status {}", response.status));
    co_return std::move(response.body);
  }

  std::string url_;
  http::AwsSigV4 credentials_;
};

class Directory final : public S3Service::Backend {
 public:
  explicit Directory(std::filesystem::path base) : base_(std::move(base)) {}

  Task<Result<>> store(std::string_view key, std::string content, std::string_view content_type) const override {
    // Capturing by reference works because the coroutine's frame stays alive while it awaits.
    // `key` and `content_type` are views, so the caller must keep what they point to until the
    // task ends.
    co_return co_await async::blocking([&]() -> Result<> {
      const auto path = base_ / key;
      TRY_SYNC(file::create_parents(path) | or_fail("Failed to create directory"));
      TRY_SYNC(file::write(path, content) | or_fail("Failed to write file"));
      TRY_SYNC(file::write(side_file(key), content_type) | or_fail("Failed to write content-type"));
      return file::sync_entry(path) | or_fail("Failed to write file");
    });
  }

  Task<Result<std::string>> fetch(std::string_view key) const override {
    co_return co_await async::blocking([&] { return file::read(base_ / key) | or_fail("Failed to read file"); });
  }

  Task<Result<>> remove(std::string_view key) const override {
    co_return co_await async::blocking([&]() -> Result<> {
      // A file that is not there counts as removed, so a removal can be repeated.
      if (const auto removed = file::remove(base_ / key); !removed && !removed.error().is_not_found())
        return removed | or_fail("Failed to delete file");
      // The content is gone by now, so a side file that is missing or cannot be deleted does not
      // make the removal fail.
      std::ignore = file::remove(side_file(key));
      return ok;
    });
  }

 private:
  // `concat` adds the ending without a separator and keeps the extension: "a.pdf" gets
  // "a.pdf.content-type", which "a.png" does not share.
  std::filesystem::path side_file(std::string_view key) const { return (base_ / key).concat(".content-type"); }

  std::filesystem::path base_;
};

std::string_view key_segment(std::string_view file_name) {
  // Both kinds of slash end a directory part: "docs\a.pdf" gives "a.pdf". Without any, `npos + 1`
  // wraps to 0 and the whole name is taken. "docs/" leaves nothing and becomes "unnamed", as do
  // "." and "..", which would name a directory.
  const auto name = text::take_bytes(file_name.substr(file_name.find_last_of("/\\") + 1), max_name_bytes);
  return name.empty() || name == "." || name == ".." ? "unnamed" : name;
}

}  // namespace

Result<S3Service> S3Service::from_env() {
  http::AwsSigV4 credentials{.access_key = env::get_or("S3_ACCESS_KEY", ""),
                             .secret_key = env::get_or("S3_SECRET_KEY", ""),
                             .region = env::get_or("S3_REGION", "us-east-1")};
  if (credentials.access_key.empty() || credentials.secret_key.empty())
    return fail("S3_ACCESS_KEY and S3_SECRET_KEY must be set");
  return S3Service(std::make_shared<Bucket>(env::get_or("S3_ENDPOINT", "http://localhost:9000"),
                                            env::get_or("S3_BUCKET", "velunda-uploads"), std::move(credentials)));
}

S3Service S3Service::filesystem(std::filesystem::path directory) {
  return S3Service(std::make_shared<Directory>(std::move(directory)));
}

std::string S3Service::attachment_key(Uuid workspace_id, std::string_view fill_id, Uuid attachment_id,
                                      std::string_view file_name) {
  return fmt::format("{}/fills/{}/{}/{}", workspace_id, fill_id, attachment_id, key_segment(file_name));
}

// The backend's own task is returned, and it refers to the backend by plain pointer. Some copy of
// the service must therefore live until the task has finished.
Task<Result<>> S3Service::store(std::string_view key, std::string content, std::string_view content_type) const {
  return backend_->store(key, std::move(content), content_type);
}

Task<Result<std::string>> S3Service::fetch(std::string_view key) const { return backend_->fetch(key); }

Task<Result<>> S3Service::remove(std::string_view key) const { return backend_->remove(key); }

}  // namespace velunda::services
