/*
 * Builds the OpenAPI description of login and logout, with the answers of both and a request body
 * for login alone, and enters the three records they use as schemas.
 */
#include "platform/openapi/document.hpp"
#include "routes/auth/auth.hpp"

namespace velunda::routes::auth {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"Authentication", "User authentication endpoints"});
  doc.post("/api/auth/login", "login")
      .body<LoginRequest>()
      .answers<LoginResponse>(200, "Login successful")
      .answers(500, "Internal server error");
  doc.post("/api/auth/logout", "logout")
      .answers<LogoutResponse>(200, "Logout successful")
      .answers(500, "Internal server error");
  doc.schemas<LoginRequest, LoginResponse, LogoutResponse>();
  return doc;
}

}  // namespace velunda::routes::auth
