/*
 * Describes creating, listing and deleting fill notes for OpenAPI. The GET and the DELETE share
 * one path, but its id names a fill in the first and a note in the second, so only the DELETE
 * types it as a Uuid.
 */
#include "platform/openapi/document.hpp"
#include "routes/fill_notes/fill_notes.hpp"

namespace velunda::routes::fill_notes {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"fill-notes", "Fill case notes"});
  // The 400 is what create_note answers to a body that is empty after trimming.
  doc.post("/api/fill-notes", "create_note")
      .summary("POST /api/fill-notes")
      .description("Create a new note on a fill")
      .body<CreateNoteRequest>()
      .answers<NoteResponse>(200, "Note created")
      .answers(400, "Invalid request")
      .answers(500, "Internal server error");
  // Lists no 404, because list_notes answers an empty list when it finds no permitted fill.
  doc.get("/api/fill-notes/{id}", "list_notes")
      .summary("GET /api/fill-notes/:id")
      .description("List all notes for a fill")
      .path("id", "Fill ID")
      .answers<NotesListResponse>(200, "Notes list")
      .answers(500, "Internal server error");
  doc.del("/api/fill-notes/{id}", "delete_note")
      .summary("DELETE /api/fill-notes/:id")
      .description("Delete a note (author only)")
      .path<Uuid>("id", "Note ID")
      .answers(200, "Note deleted")
      .answers(403, "Not the author")
      .answers(404, "Note not found")
      .answers(500, "Internal server error");
  doc.schemas<CreateNoteRequest, NoteResponse, NotesListResponse, UpdateNoteRequest>();
  return doc;
}

}  // namespace velunda::routes::fill_notes
