#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/api.hpp"
#include "support/json.hpp"

// Plans and fills put in place, and read back, without the server's help:
//
//   put_plan(server, admin, "plan", {{"field", "FieldLabel", "s:Name"}});
//   put_fill(server, member, "fill", "plan", {{"answer", "FillValue", "s:Ada"}});
//   EXPECT_EQ(strip_facts(server, "fill").size(), 1U);
namespace velunda::test {

// A datom. As JSON it has the form that the API takes and gives.
struct Fact {
  std::string e;
  std::string a;
  std::string v;  // tagged text
  bool op = true;
  std::string tx = "tx-1";

  bool operator==(const Fact&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Fact& fact);
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Fact, e, a, v, op, tx)

using Facts = std::vector<Fact>;

// Adds the row, in the owner's workspace and under its source "default", and the file if there are facts.
// A plan's name is its id.
void put_plan(Server& server, const Member& owner, const std::string& id, const Facts& facts = {});
void put_fill(Server& server, const Member& owner, const std::string& id, const std::string& plan_id,
              const Facts& facts = {});

// Adds an attachment in the local storage, and gives the file of its content.
std::filesystem::path put_attachment(Server& server, const Member& owner, const std::string& fill_id);

// Where the strip's row says that its file is.
std::filesystem::path strip_file(Server& server, const std::string& id);

// Every line of that file. Throws if one is damaged or there is no file.
Facts strip_facts(Server& server, const std::string& id);
// The same without the "tx/" datoms.
Facts strip_content(Server& server, const std::string& id);

std::string to_strip_lines(const Facts& facts);

}  // namespace velunda::test
