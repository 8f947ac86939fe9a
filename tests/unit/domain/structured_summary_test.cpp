/*
 * Checks the summary that joins a plan with the answers of a fill. Facts for both become datoms,
 * the plan is parsed, and build_structured_xml lays the answers out in nested sections. Results
 * are mostly compared as JSON, which also tests the writer and, in two tests, the reader. As in
 * plans, the place of a datom in the list decides which value is current.
 */
#include "domain/structured_summary.hpp"

#include <gmock/gmock.h>

#include "domain/fill_answers.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "support/forms.hpp"

namespace velunda::test {
namespace {

using namespace std::string_literals;

domain::StructuredXmlSummary summarise(const PlanFacts& plan, const FillFacts& fill = {}) {
  return domain::build_structured_xml(domain::parse_plan_structure(to_datoms(plan.facts)), to_datoms(fill.facts), "v1");
}

// Needs exactly one answered field in the first section; value() throws if the section has no
// fields at all.
domain::XmlFieldData only_answer(const FillFacts& fill) {
  const auto fields = summarise(PlanFacts().section("s", "S").field("s", "f", "F"), fill).sections.at(0).fields.value();
  EXPECT_EQ(fields.size(), 1U);
  return fields.at(0);
}

TEST(StructuredSummary, LaysAnswersOutAlongThePlan) {
  // Fields keep the order of the plan, z before a, whereas sections and instances come in the text
  // order of their ids: S10 before S2, p10 before p9.
  auto plan = PlanFacts().section("S2", "Person").field("S2", "z", "Name").field("S2", "a", "Age");
  plan.repeating_section("S10", "Pets").field("S10", "pet", "Pet").section("sub", "Empty", "S10");
  auto fill = FillFacts().answer("a", "i:36").answer("z", "s:Ada");
  fill.instance("p9", "S10").answer_in("p9", "pet", "s:Cat").instance("p10", "S10").answer_in("p10", "pet", "s:Dog");
  // p0 has no answers and is left out before the numbering, so p10 gets index 1. The later value
  // for answer-a replaces 36 and brings its own tx.
  fill.instance("p0", "S10").add({"answer-a", "FillValue", "i:37", true, "tx-2"});

  const auto stored = json::to_string(summarise(plan, fill));
  EXPECT_EQ(Json::parse(stored), Json::parse(R"({"planVersion": "v1", "sections": [
    {"id": "S10", "label": "Pets", "repeating": true,
     "instances": [
      {"id": "p10", "index": 1, "fields": [
        {"id": "p10-pet", "planFieldId": "pet", "label": "Pet", "type": "string", "value": "Dog", "tx": "tx-1"}]},
      {"id": "p9", "index": 2, "fields": [
        {"id": "p9-pet", "planFieldId": "pet", "label": "Pet", "type": "string", "value": "Cat", "tx": "tx-1"}]}],
     "subsections": [{"id": "sub", "label": "Empty", "repeating": false}]},
    {"id": "S2", "label": "Person", "repeating": false, "fields": [
      {"id": "answer-z", "planFieldId": "z", "label": "Name", "type": "string", "value": "Ada", "tx": "tx-1"},
      {"id": "answer-a", "planFieldId": "a", "label": "Age", "type": "integer", "value": "37", "tx": "tx-2"}]}]})"));
  EXPECT_EQ(json::to_string(json::read<domain::StructuredXmlSummary>(stored).value()), stored);
}

TEST(StructuredSummary, LeavesOutWhatDoesNotFitThePlan) {
  // A field directly in the root has no section to appear in, and "below" hangs under a section
  // that has no title of its own, so neither is shown.
  auto plan = PlanFacts().section("once", "Once").field("once", "f", "F").field("root", "in-root", "R");
  plan.repeating_section("many", "Many").field("many", "g", "G");
  plan.add({"untitled", "SectionParentSectionPointer", "e:root"}).section("below", "Below", "untitled");
  // "g" belongs to a repeating section and needs an instance to be shown.
  auto fill = FillFacts().answer("in-root", "s:x").answer("unknown", "s:x").answer("g", "s:outside an instance");
  fill.answer("f", "s:retracted").add({"answer-f", "FillValue", "n:", false});
  fill.add({"text-link", "FillFieldPlan", "s:f"}).add({"text-link", "FillValue", "s:x"});
  // An instance shows only fields of its own section, so "f" is not shown in "p". "sectionless"
  // was never tied to a section.
  fill.instance("p", "many").answer_in("p", "f", "s:of another section").answer_in("sectionless", "g", "s:x");
  fill.instance("q", "once").answer_in("q", "f", "s:does not repeat").answer_in("q", "g", "s:x");

  // Sections of the plan appear even when unanswered, but without the keys for fields or
  // instances.
  EXPECT_EQ(json::to_string(summarise(plan, fill).sections),
            R"([{"id":"many","label":"Many","repeating":true},{"id":"once","label":"Once","repeating":false}])");
  EXPECT_TRUE(summarise(plan.add({"form-root", "RootSection", "e:root", false}), fill).sections.empty());
}

TEST(StructuredSummary, NamesAndSpellsEveryKindOfValue) {
  // Only the first colon ends the tag, so "s:a:b" holds "a:b". A zero byte is replaced while \x01
  // stays, which is why that text needs the s suffix. Times are moved to UTC with milliseconds, so
  // 15:05 at +01:00 becomes 14:05. JSON is rewritten with sorted keys, and decimals keep their
  // trailing zero.
  for (const auto& [tagged, type, value] : std::vector<std::array<std::string, 3>>{
           {"s:a:b", "string", "a:b"},
           {"s:a\0\x01"s, "string", "a\uFFFD\x01"},
           {"i:-7", "integer", "-7"},
           {"f:3.0", "float", "3"},
           {"dec:1.50", "decimal", "1.50"},
           {"b:true", "boolean", "true"},
           {"d:2025-03-09", "date", "2025-03-09"},
           {"t:14:05:00", "time", "14:05:00"},
           {"dt:2025-03-09T15:05:00.25+01:00", "datetime", "2025-03-09T14:05:00.250+00:00"},
           {"m:EUR:12.50", "money", "EUR:12.50"},
           {"u:6FA459EA-EE8A-3CA4-894E-DB77E160355E", "uuid", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
           {"e:other", "entity", "other"},
           {"o:red", "option", "red"},
           {R"(j:{"b": 1, "a": "x"})", "json", R"({"a":"x","b":1})"},
           {"n:", "null", ""}}) {
    const auto field = only_answer(FillFacts().answer("f", tagged));
    EXPECT_EQ(field.type, type);
    EXPECT_EQ(field.value, value);
  }
}

TEST(StructuredSummary, TakesTheAnswerGivenLastAsDoTheCurrentValues) {
  auto fill = FillFacts().answer("f", "s:first").add({"b", "FillFieldPlan", "e:f"}).add({"b", "FillValue", "s:second"});
  // A parent given as text is no link, so "b" still counts as an answer outside any instance and
  // competes with "answer-f".
  fill.add({"b", "FillFieldParentPolyance", "s:no link"});
  for (const auto* last : {"b", "answer-f"}) {
    const auto datoms = to_datoms(fill.facts);
    EXPECT_EQ(only_answer(fill).id, last);
    EXPECT_EQ(domain::current_field_values(datoms).at("f")->e, last);
    // Writing to the older entity again makes it the last, so the second round expects "answer-f".
    // Both functions must agree each time.
    fill.add({"answer-f", "FillValue", "s:third"});
  }
}

TEST(StructuredSummary, EndsAtTheRootAndFiftyLevelsBelowIt) {
  // "s" lies under the root and the root under "s". The walk stops on meeting the root again
  // instead of running for ever.
  const auto cycle = summarise(PlanFacts().section("s", "S").section("root", "Root", "s"));
  EXPECT_EQ(json::to_string(cycle.sections), R"([{"id":"s","label":"S","repeating":false}])");

  auto chain = PlanFacts().section("1", "S");
  // The chain is 4999 sections deep, and each id equals its level below the root. The cut at fifty
  // levels therefore makes "50" the deepest one read back.
  for (int level = 2; level < 5000; ++level) chain.section(std::to_string(level), "S", std::to_string(level - 1));
  const auto read_back = json::read<domain::StructuredXmlSummary>(json::to_string(summarise(chain))).value();
  const auto* deepest = &read_back.sections.at(0);
  while (deepest->subsections) deepest = &deepest->subsections->at(0);
  EXPECT_EQ(deepest->id, "50");
}

}  // namespace
}  // namespace velunda::test
