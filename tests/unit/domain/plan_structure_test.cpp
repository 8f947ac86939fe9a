/*
 * Checks how a list of datoms becomes a plan of sections, fields and options. Facts are built with
 * PlanFacts, turned into datoms and parsed; later facts override earlier ones by their place in
 * the list. Most cases add a fact that is retracted, or has the wrong kind of value, and check
 * what remains.
 */
#include "domain/plan_structure.hpp"

#include <gmock/gmock.h>

#include "support/forms.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

domain::PlanStructure parse(const PlanFacts& plan) { return domain::parse_plan_structure(to_datoms(plan.facts)); }

TEST(ActiveDatoms, AreTheLastOfEachEntityAndAttributeUnlessItRetracts) {
  // Place in the list decides, not the tx: "new" wins with tx-1 over tx-9. A retraction removes
  // the attribute even if it names another value, as for "Gone", and a later assertion brings it
  // back. Attributes under "tx/" are dropped, but "txn/x" is not. Survivors keep the order of
  // their own datoms.
  const auto datoms = to_datoms({{"e", "Changed", "s:old", true, "tx-9"},
                                 {"e", "Gone", "s:one"},
                                 {"e", "Back", "s:first", false},
                                 {"e", "tx/email", "s:metadata"},
                                 {"e", "txn/x", "s:no metadata"},
                                 {"other", "Gone", "s:stays"},
                                 {"e", "Gone", "s:another", false},
                                 {"e", "Back", "s:again"},
                                 {"e", "Changed", "s:new", true, "tx-1"}});
  std::vector<std::string_view> values;
  for (const auto* datom : domain::filter_active_datoms(datoms)) values.push_back(datom->v.payload());
  EXPECT_THAT(values, ElementsAre("no metadata", "stays", "again", "new"));
}

TEST(PlanStructure, TakesTheLastRootAndOnlyReferencesAsLinks) {
  EXPECT_EQ(domain::parse_plan_structure({}).root_section_id, std::nullopt);
  EXPECT_EQ(parse(PlanFacts().add({"form-root", "RootSection", "s:root"})).root_section_id, std::nullopt);
  EXPECT_EQ(parse(PlanFacts().add({"second", "RootSection", "e:later"})).root_section_id, "later");

  // Each link given as text instead of an e: reference counts as absent. "no-slot" loses its slot
  // and "no-section" its section, so both fields vanish, while "s" merely loses its parent. "kept"
  // stays although its section was never declared.
  const auto plan = parse(PlanFacts()
                              .section("s", "S")
                              .field("s", "no-slot", "A")
                              .field("s", "no-section", "B")
                              .field("untitled", "kept", "C")
                              .add({"s", "SectionParentSectionPointer", "s:root"})
                              .add({"no-slot", "SectionFieldPointer", "s:slot-no-slot"})
                              .add({"slot-no-section", "SectionField", "s:s"}));
  EXPECT_EQ(plan.sections.at("s").parent_id, std::nullopt);
  EXPECT_EQ(plan.fields.size(), 1U);
  EXPECT_THAT(plan.field_ids("untitled"), ElementsAre("kept"));
  EXPECT_FALSE(plan.sections.contains("untitled"));
}

TEST(PlanStructure, OrdersFieldsByTheBytesOfTheirKeysAndThenById) {
  PlanFacts plan;
  // Keys are compared as bytes without their type tag, so "10" comes before "9", and "é", which
  // starts above ASCII in UTF-8, comes last. Equal keys fall back to the id.
  for (const auto& [id, key] :
       {std::pair{"b", "s:b"}, {"tie-2", "s:a"}, {"tie-1", "s:a"}, {"nine", "i:9"}, {"ten", "i:10"}, {"é", "s:é"}})
    plan.field("s", id, "").add({std::string("slot-") + id, "SectionItemOrder", key});
  // With its order key retracted, the field sorts before all that have one.
  plan.field("s", "none", "").add({"slot-none", "SectionItemOrder", "n:", false});
  const auto structure = parse(plan);
  EXPECT_THAT(structure.field_ids("s"), ElementsAre("none", "ten", "nine", "tie-1", "tie-2", "b", "é"));
}

TEST(PlanStructure, RepeatsASectionOnlyForTrue) {
  for (const std::string flag : {"b:true", "s:true", "b:false", "s:True", "s:yes", "i:1"}) {
    const auto plan = parse(PlanFacts().section("s", "S").add({"s", "SectionPoly", flag}));
    EXPECT_EQ(plan.sections.at("s").repeating, flag.ends_with(":true")) << flag;
  }
}

TEST(PlanStructure, DecidesEachOptionOnItsOwnAndFillsInDefaults) {
  auto facts = PlanFacts().field("s", "f", "Label", "radio");
  for (const std::string id : {"o1", "o2", "o3"})
    facts.add({"f", "FieldOption", "e:" + id}).add({id, "FieldOptionLabel", "s:Label " + id});
  // A field can hold several options, so this retraction removes o2 alone and leaves o1 and o3. An
  // option without a label is left out.
  facts.add({"f", "FieldOption", "e:o2", false}).add({"f", "FieldOption", "e:unlabelled"});
  facts.add({"no-field", "FieldOption", "e:o1"});
  // A single-valued attribute goes whatever value the retraction names. The label falls back to
  // empty and the input type to "text".
  facts.add({"f", "FieldLabel", "s:Another", false}).add({"f", "FieldInputType", "s:radio", false});

  const auto plan = parse(facts);
  const auto& field = plan.fields.at("f");
  EXPECT_THAT(field.options, ElementsAre(FieldsAre("o1", "Label o1"), FieldsAre("o3", "Label o3")));
  EXPECT_EQ(field.label, "");
  EXPECT_EQ(field.input_type, "text");
}

TEST(PlanStructure, FindsTheFirstFieldOfALabel) {
  PlanFacts facts;
  // Four fields share one label. The lookup keeps "m", which was added first, not "a", the
  // smallest id.
  for (const auto* id : {"m", "z", "a", "q"}) facts.field("s", id, "Name");
  const auto plan = parse(facts.field("root", "lower", "name"));
  const auto by_label = plan.fields_by_label();
  EXPECT_EQ(by_label.at("Name")->id, "m");
  EXPECT_EQ(by_label.at("name")->id, "lower");
}

}  // namespace
}  // namespace velunda::test
