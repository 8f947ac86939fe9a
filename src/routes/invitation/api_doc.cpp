/*
 * Describes the three public invitation endpoints for the OpenAPI document: one to look at an
 * invitation and two to accept it. Its paths, bodies and answers are written by hand, so a change
 * to the handlers or to router() has to be repeated here.
 */
#include "platform/openapi/document.hpp"
#include "routes/invitation/invitation.hpp"

namespace velunda::routes::invitation {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"invitations", "Invitation acceptance endpoints (public)"});
  // The path is given in full and with braces, whereas router() has it as "/:token", relative to
  // where it is nested.
  doc.get("/api/invitations/{token}", "get_invitation")
      .summary("GET /api/invitations/:token - Get invitation details (public)")
      .path("token", "Invitation token")
      .answers<InvitationResponse>(200, "Invitation details")
      .answers(404, "Invitation not found");
  doc.post("/api/invitations/{token}/accept-login", "accept_with_login")
      .summary("POST /api/invitations/:token/accept-login - Accept invitation with existing account")
      .path("token", "Invitation token")
      .body<AcceptWithLoginRequest>()
      .answers<AcceptResponse>(200, "Invitation accepted")
      .answers(400, "Bad request")
      .answers(401, "Invalid credentials")
      .answers(404, "Invitation not found");
  doc.post("/api/invitations/{token}/accept-register", "accept_with_register")
      .summary("POST /api/invitations/:token/accept-register - Accept invitation with new account")
      .path("token", "Invitation token")
      .body<AcceptWithRegisterRequest>()
      .answers<AcceptResponse>(200, "Account created and invitation accepted")
      .answers(400, "Bad request")
      .answers(404, "Invitation not found")
      .answers(409, "Email already in use");
  // Registers the record types that the operations above use for their bodies and answers.
  doc.schemas<InvitationResponse, AcceptWithLoginRequest, AcceptWithRegisterRequest, AcceptResponse>();
  return doc;
}

}  // namespace velunda::routes::invitation
