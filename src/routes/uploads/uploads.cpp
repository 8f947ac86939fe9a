/*
 * Stores, lists, serves and deletes the files attached to fills, keeping the rows of
 * file_attachment in step with the contents in attachment storage. An upload stores the content,
 * inserts the row and then commits; a deletion commits the removal of the row before it removes
 * the content. With this order, a failure between the steps does not leave a row whose content is
 * gone. Rights are checked on the fill that a file belongs to.
 */
#include "routes/uploads/uploads.hpp"

#include "routes/prelude.hpp"
#include "routes/uploads/files.hpp"
#include "services/attachment_cleanup.hpp"
#include "services/fill_access.hpp"

namespace velunda::routes::uploads {
namespace {

using services::FillAction;
using services::find_permitted_fill;
using services::PermissionService;
using services::remove_attachment_contents;
using services::S3Service;

// Content that no row names could never be deleted, so an upload that fails or runs out of time takes it back.
class PendingContent {
 public:
  PendingContent(const S3Service& storage, std::string key) : storage_(storage), keys_{std::move(key)} {}
  // Two holders of the same key would each try to remove the content.
  PendingContent(const PendingContent&) = delete;
  PendingContent& operator=(const PendingContent&) = delete;
  ~PendingContent() {
    // A key is still held here only if neither keep nor take_back has run, as when the coroutine
    // is destroyed while it waits. A destructor cannot await, so the task is discarded.
    if (!keys_.empty()) std::ignore = take_back();
  }

  void keep() { keys_.clear(); }
  // Empties the list before the removal starts, so the destructor finds nothing left to take back.
  Task<> take_back() { return remove_attachment_contents(storage_, std::exchange(keys_, {})); }

 private:
  // Borrowed, so the storage must outlive this object.
  const S3Service& storage_;
  std::vector<std::string> keys_;
};

struct NewAttachment {
  Uuid id;
  // A view into the caller's string, as the file's content is into the request body; both must
  // live until the row is written.
  std::string_view fill_id;
  std::string key;
  UploadedFile file;
};

Task<AppResult<FileAttachment>> store_and_record(const S3Service& storage, pg::Transaction& tx, WorkspaceUser user,
                                                 const NewAttachment& attachment) {
  const auto& [id, fill_id, key, file] = attachment;
  // Stored before the row is inserted, so a failed store returns without touching the table.
  TRY(co_await storage.store(key, std::string(file.content), file.content_type) | or_internal("Upload failed"));
  co_return TRY(co_await tx.fetch_one<FileAttachment>(
      R"(INSERT INTO file_attachment (id, workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
         RETURNING id, fill_id, filename, content_type, size_bytes, uploaded_by, created_at)",
      id, user.workspace_id, fill_id, key, file.name, file.content_type, std::ssize(file.content), user.account_id));
}

Task<AppResult<FileAttachment>> add_attachment(const S3Service& storage, pg::Transaction& tx, WorkspaceUser user,
                                               std::string_view fill_id, const UploadedFile& file) {
  // Chosen here and not by the database, because the storage key is built from it before the row
  // exists.
  const auto id = Uuid::random();
  const NewAttachment attachment{id, fill_id, S3Service::attachment_key(user.workspace_id, fill_id, id, file.name),
                                 file};
  // Takes charge of the key before anything is stored, so a store that fails partway is covered
  // too.
  PendingContent content(storage, attachment.key);
  // Held as a result and not unwrapped by TRY, since on failure the content has to be taken back
  // before returning.
  auto recorded = co_await store_and_record(storage, tx, user, attachment);
  // Kept even if the commit then fails, since a commit whose answer was lost may have taken effect.
  if (recorded)
    content.keep();
  else
    co_await content.take_back();
  co_return recorded;
}

Task<AppResult<Json<UploadResponse>>> upload_attachment(AppState& state, WorkspaceUser user, Path<std::string> fill_id,
                                                        http::Multipart form) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The right to write is settled before the file is looked at, so a refused caller learns nothing
  // about the checks on it.
  TRY(co_await find_permitted_fill(tx, user, *fill_id, FillAction::Write) |
      or_not_found(fmt::format("Fill {} not found", *fill_id)));
  // The content is a view into form, which this coroutine owns until it ends.
  const auto file = TRY(read_checked_file(form));

  auto attachment = TRY(co_await add_attachment(*state.attachment_storage, tx, user, *fill_id, file));
  TRY(co_await tx.commit());
  log::info("Uploaded attachment {} for fill {}", attachment.id, *fill_id);
  co_return Json{UploadResponse{std::move(attachment)}};
}

Task<AppResult<Json<AttachmentListResponse>>> list_attachments(AppState& state, WorkspaceUser user,
                                                               Path<std::string> fill_id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await find_permitted_fill(tx, user, *fill_id, FillAction::Read));
  // A fill that is not found gives an empty list, not an error.
  if (!fill) co_return Json{AttachmentListResponse{}};

  auto attachments = TRY(co_await tx.committing().fetch_all<FileAttachment>(
      R"(SELECT id, fill_id, filename, content_type, size_bytes, uploaded_by, created_at FROM file_attachment
         WHERE fill_id = $1 AND workspace_id = $2 ORDER BY created_at ASC)",
      *fill_id, user.workspace_id));
  co_return Json{AttachmentListResponse{std::move(attachments)}};
}

// For use inside the server: it carries the storage key, which FileAttachment leaves out of
// answers.
struct StoredFile {
  std::string fill_id;
  std::string s3_key;
  std::string filename;
  std::string content_type;
};
VELUNDA_RECORD(StoredFile, SnakeCase, fill_id, s3_key, filename, content_type);

// The right belongs to the fill, so the row is read first to learn which fill to ask about.
// Downloads pass Read and deletions pass Write.
Task<AppResult<StoredFile>> find_permitted_file(pg::Transaction& tx, WorkspaceUser user, Uuid id, FillAction action) {
  auto file = TRY(co_await tx.fetch_optional<StoredFile>(
                      R"(SELECT fill_id, s3_key, filename, content_type FROM file_attachment
                         WHERE id = $1 AND workspace_id = $2)",
                      id, user.workspace_id) |
                  or_not_found("Attachment not found"));
  TRY(co_await PermissionService::require(tx, user, file.fill_id, action));
  co_return file;
}

Task<AppResult<http::Response>> download_attachment(AppState& state, WorkspaceUser user, Path<std::string> sent_id) {
  const auto id = TRY(Uuid::parse(*sent_id) | or_bad_request("Invalid attachment ID"));

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto file = TRY(co_await find_permitted_file(tx, user, id, FillAction::Read));
  // Ends the transaction before the content is fetched, so a slow transfer does not hold it open.
  TRY(co_await tx.commit());

  auto content = TRY(co_await state.attachment_storage->fetch(file.s3_key) | or_internal("Download failed"));
  co_return download_response(file.filename, file.content_type, std::move(content));
}

Task<AppResult<Json<DeleteAttachmentResponse>>> delete_attachment(AppState& state, WorkspaceUser user,
                                                                  Path<std::string> sent_id) {
  const auto id = TRY(Uuid::parse(*sent_id) | or_bad_request("Invalid attachment ID"));

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto file = TRY(co_await find_permitted_file(tx, user, id, FillAction::Write));
  // The row goes first, through committing(). Were the content removed before it, a failed DELETE
  // would leave a row that names nothing.
  const auto deleted = TRY(co_await tx.committing().execute(
      "DELETE FROM file_attachment WHERE id = $1 AND workspace_id = $2", id, user.workspace_id));
  if (deleted == 0) co_return not_found("Attachment not found");  // another request was faster

  // Reached only by the request whose DELETE removed the row, so overlapping deletions do not both
  // remove the content.
  co_await remove_attachment_contents(*state.attachment_storage, {file.s3_key});
  log::info("Deleted attachment {}", id);
  co_return Json{DeleteAttachmentResponse{}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .post("/api/fills/:fill_id/attachments", upload_attachment)
      .get("/api/fills/:fill_id/attachments", list_attachments)
      .get("/api/attachments/:id/download", download_attachment)
      .del("/api/attachments/:id", delete_attachment);
}

}  // namespace velunda::routes::uploads
