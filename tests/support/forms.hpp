#pragma once

#include <string>
#include <vector>

#include "domain/datom.hpp"
#include "support/strips.hpp"

// The datoms of plans and fills, as the editor writes them:
//
//   const Facts plan = PlanFacts().section("person", "Person").field("person", "name", "Name").facts;
//   const Facts fill = FillFacts().answer("name", "s:Ada").facts;
namespace velunda::test {

// Begins with the form and its root section, "root".
struct PlanFacts {
  PlanFacts();

  PlanFacts& section(const std::string& id, const std::string& title, const std::string& parent = "root");
  PlanFacts& repeating_section(const std::string& id, const std::string& title, const std::string& parent = "root");
  // Behind the fields added before. Its slot is "slot-{id}".
  PlanFacts& field(const std::string& section, const std::string& id, const std::string& label,
                   const std::string& input_type = "text");
  PlanFacts& add(Fact fact);

  Facts facts;
};

// Values are tagged text. A fill field is "answer-{field}", or "{instance}-{field}" within an instance.
struct FillFacts {
  FillFacts& answer(const std::string& field, const std::string& value);
  FillFacts& instance(const std::string& id, const std::string& section);
  FillFacts& answer_in(const std::string& instance, const std::string& field, const std::string& value);
  FillFacts& add(Fact fact);

  Facts facts;
};

std::vector<domain::Datom> to_datoms(const Facts& facts);

}  // namespace velunda::test
