/*
 * Describes the attachment endpoints as an OpenAPI document, one operation per route, and
 * registers the schemas of their answers at the end. Paths use braces here and colons in the
 * router of uploads.cpp, so a route changed in one place has to be changed in the other.
 */
#include "platform/openapi/document.hpp"
#include "routes/uploads/uploads.hpp"

namespace velunda::routes::uploads {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"attachments", "File attachment endpoints"});
  doc.post("/api/fills/{fill_id}/attachments", "upload_attachment")
      .summary("POST /api/fills/{fill_id}/attachments")
      .description("Upload a file attachment to a fill")
      .path("fill_id", "Fill ID")
      .answers<UploadResponse>(200, "File uploaded")
      .answers(400, "Invalid file")
      .answers(404, "Fill not found")
      .answers(413, "File too large");
  doc.get("/api/fills/{fill_id}/attachments", "list_attachments")
      .summary("GET /api/fills/{fill_id}/attachments")
      .description("List all attachments for a fill")
      .path("fill_id", "Fill ID")
      .answers<AttachmentListResponse>(200, "Attachment list")
      .answers(404, "Fill not found");
  // The id is declared as a Uuid because the handler refuses anything else before it queries. The
  // 200 names no type, since the answer is the file's own bytes.
  doc.get("/api/attachments/{id}/download", "download_attachment")
      .summary("GET /api/attachments/{id}/download")
      .description("Download an attachment")
      .path<Uuid>("id", "Attachment ID")
      .answers(200, "File content")
      .answers(404, "Attachment not found");
  doc.del("/api/attachments/{id}", "delete_attachment")
      .summary("DELETE /api/attachments/{id}")
      .description("Delete an attachment")
      .path<Uuid>("id", "Attachment ID")
      .answers<DeleteAttachmentResponse>(200, "Deleted")
      .answers(404, "Attachment not found");
  // FileAttachment is listed too, as the upload and list answers contain it.
  doc.schemas<FileAttachment, UploadResponse, AttachmentListResponse, DeleteAttachmentResponse>();
  return doc;
}

}  // namespace velunda::routes::uploads
