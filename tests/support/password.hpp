#pragma once

#include <string>

#include "support/database.hpp"

namespace velunda::test {

inline const std::string known_password = "correct horse";

// Lets the account log in with its address and `known_password`, whose hash has the lowest cost there is.
inline void give_password(Connection& db, const std::string& account_id) {
  db.exec(R"(INSERT INTO login_method (account_id, method, email, hashed_password)
             SELECT id, 'email', email, $2 FROM account WHERE id = $1)",
          account_id, "$2b$04$abcdefghijklmnopqrstuujydOTSfIH/d5oUHpsygqV5X9xJLQc6e");
}

}  // namespace velunda::test
