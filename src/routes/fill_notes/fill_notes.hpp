#pragma once

#include <string>
#include <vector>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"
#include "routes/module.hpp"

// Remarks on a case, kept apart from the fill's content. Whoever may read a fill may read and add its notes.
namespace velunda::routes::fill_notes {

struct CreateNoteRequest {
  std::string fill_id;
  std::string body;
};
VELUNDA_RECORD(CreateNoteRequest, CamelCase, fill_id, body);

struct NoteResponse {
  Uuid id;
  std::string fill_id;
  Uuid author_id;
  std::string author_name;
  std::string body;
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(NoteResponse, CamelCase, id, fill_id, author_id, author_name, body, created_at, updated_at);

struct NotesListResponse {
  std::vector<NoteResponse> notes;
};
VELUNDA_RECORD(NotesListResponse, CamelCase, notes);

// Published as a schema only: notes cannot be edited.
struct UpdateNoteRequest {
  std::string body;
};
VELUNDA_RECORD(UpdateNoteRequest, CamelCase, body);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::fill_notes
