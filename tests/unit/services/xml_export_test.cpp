/*
 * Checks the XML export of a fill and the XSD generated from its plan, both as exact text and
 * through xmllint as an independent parser and validator. Plans and fills are built as facts,
 * turned into datoms, parsed into a plan structure and then serialized by xml_of or xsd_of. The
 * exact texts fix layout and escaping, while the xmllint tests show that awkward input survives
 * parsing and that the two outputs agree with each other.
 */
#include "services/xml_export/xml_export.hpp"

#include <gmock/gmock.h>

#include "support/forms.hpp"
#include "support/process.hpp"

namespace velunda::test {
namespace {

using namespace services::xml_export;
using namespace std::string_literals;
using testing::HasSubstr;

// Serves as both planVersion and exportedAt, so the expected text is constant. The schema types
// both attributes as xs:dateTime, so a value in another format would fail the validation tests.
constexpr const char* version = "2026-03-14T10:00:00+00:00";

std::string xml_of(const PlanFacts& plan, const FillFacts& fill) {
  const auto structure = domain::parse_plan_structure(to_datoms(plan.facts));
  return serialize_to_xml(domain::build_structured_xml(structure, to_datoms(fill.facts), version), "F", "P", version);
}

std::string xsd_of(const PlanFacts& plan, std::string_view name = "Plan") {
  // The v1 shows up only in the schema's documentation line; no validation depends on it.
  return generate_xsd(domain::parse_plan_structure(to_datoms(plan.facts)), name, "v1");
}

// What an independent parser makes of the document.
Outcome xmllint(std::string_view document, const std::string& option, const std::string& argument) {
  // The directory has to last until wait() has returned, because xmllint reads the document from
  // it.
  const TempDir dir;
  write_file(dir / "document.xml", document);
  return Process({.arguments = {"xmllint", option, argument, dir / "document.xml"}}).wait();
}

TEST(XmlDocument, HasItsFixedForm) {
  // S2 is added before S10 but written after it, so the output does not follow the order of the
  // facts. An empty label still yields a label attribute, and a section without content still gets
  // both of its tags.
  auto plan = PlanFacts().section("S2", "Tom & Jerry").field("S2", "a", "<\"A\">").field("S2", "b", "");
  plan.repeating_section("S10", "Pets").field("S10", "pet", "Pet").section("sub", "Empty", "S10");
  // The prefix of an answer decides the type attribute: s: gives string, n: gives null with an
  // empty element, and i: gives integer.
  auto fill = FillFacts().answer("a", "s:it's\ta<b\né").answer("b", "n:");
  // Inside an instance the field id is built from the instance and the plan field, here p-pet, and
  // index counts from 1.
  fill.instance("p", "S10").answer_in("p", "pet", "i:3");

  // Markup characters and both kinds of quote are escaped in text and attributes alike, while tab
  // and newline are written as they are. The raw string is interrupted for the tab so that it
  // stays visible here.
  EXPECT_EQ(xml_of(plan, fill), R"(<?xml version="1.0" encoding="UTF-8"?>
<fill id="F" planId="P" planVersion="2026-03-14T10:00:00+00:00" exportedAt="2026-03-14T10:00:00+00:00">
  <section id="S10" label="Pets" repeating="true">
    <instance id="p" index="1">
      <field id="p-pet" planFieldId="pet" label="Pet" type="integer" tx="tx-1">3</field>
    </instance>
    <section id="sub" label="Empty">
    </section>
  </section>
  <section id="S2" label="Tom &amp; Jerry">
    <field id="answer-a" planFieldId="a" label="&lt;&quot;A&quot;&gt;" type="string" tx="tx-1">it&apos;s)"
                                "\t"
                                R"(a&lt;b
é</field>
    <field id="answer-b" planFieldId="b" label="" type="null" tx="tx-1"></field>
  </section>
</fill>)");
}

TEST(XmlDocument, StaysWellFormedWhateverWasTyped) {
  // The s suffix keeps the leading \0; as a plain C string this would be empty. XML 1.0 forbids
  // the first eight characters even as character references, so each comes back as U+FFFD, while
  // the rest must return unchanged.
  const auto typed = "\0\x08\x0B\x0C\x0E\x1F\uFFFE\uFFFF]]>&'\"\x7F\U0001F600"s;
  const std::string read = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD]]>&'\"\x7F\U0001F600";
  const auto plan = PlanFacts().section("s", "S").field("s", "f", typed);

  // The same text is both answer and label, so it is read back twice, once from the element and
  // once from the attribute. xmllint adds the final newline.
  EXPECT_EQ(
      xmllint(xml_of(plan, FillFacts().answer("f", "s:" + typed)), "--xpath", "concat(//field, //field/@label)").out,
      read + read + "\n");
  // \xC3 opens a two-byte UTF-8 sequence that never ends, so it becomes one more U+FFFD. The
  // surrounding quotes are those that the schema puts around the plan's name.
  EXPECT_THAT(xmllint(xsd_of(plan, typed + "\xC3"), "--xpath", "string(/)").out, HasSubstr('"' + read + "\uFFFD\""));
}

TEST(XmlDocument, IsNamedByTheWordsOfAText) {
  // Letters are lowercased beyond ASCII too, and digits of other scripts are kept. Each run of
  // other characters becomes one hyphen, with none at either end, so a name without letters or
  // digits gives an empty stem.
  for (const auto& [name, stem] : {std::pair{"Mon Formulaire: Été 2025!", "mon-formulaire-été-2025"},
                                   {"--A--B--", "a-b"},
                                   {"ÄRZTE\r\n\"東京\"/٣", "ärzte-東京-٣"},
                                   {"!!!", ""}})
    EXPECT_EQ(sanitize_filename(name), stem);
}

TEST(XmlSchema, HasItsFixedForm) {
  // The field placed directly in root does not appear in the schema. The section sub is added
  // before its parent pets and must still end up inside it.
  auto plan = PlanFacts().field("root", "undeclared", "Root's own").section("sub", "Sub", "pets");
  plan.repeating_section("pets", "Cats & dogs").field("pets", "age", "", "integer");

  // For a repeating section the fields sit inside instance, while subsections stand beside it. The
  // input type integer becomes xs:decimal.
  EXPECT_EQ(xsd_of(plan, "Ann's"), R"x(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:annotation>
    <xs:documentation>Schema for plan &quot;Ann&apos;s&quot; (version: v1)</xs:documentation>
  </xs:annotation>
  <xs:element name="fill">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="section" minOccurs="0" maxOccurs="unbounded">
          <xs:annotation>
            <xs:documentation>Cats &amp; dogs</xs:documentation>
          </xs:annotation>
          <xs:complexType>
            <xs:sequence>
              <xs:element name="instance" minOccurs="0" maxOccurs="unbounded">
                <xs:complexType>
                  <xs:sequence>
                    <xs:element name="field" minOccurs="0" maxOccurs="1">
                      <xs:annotation>
                        <xs:documentation></xs:documentation>
                      </xs:annotation>
                      <xs:complexType>
                        <xs:simpleContent>
                          <xs:extension base="xs:decimal">
                            <xs:attribute name="id" type="xs:string" use="required"/>
                            <xs:attribute name="planFieldId" type="xs:string" use="required"/>
                            <xs:attribute name="label" type="xs:string" use="required"/>
                            <xs:attribute name="type" type="xs:string" use="required"/>
                            <xs:attribute name="tx" type="xs:string" use="required"/>
                          </xs:extension>
                        </xs:simpleContent>
                      </xs:complexType>
                    </xs:element>
                  </xs:sequence>
                  <xs:attribute name="id" type="xs:string" use="required"/>
                  <xs:attribute name="index" type="xs:integer" use="required"/>
                </xs:complexType>
              </xs:element>
              <xs:element name="section" minOccurs="0" maxOccurs="1">
                <xs:annotation>
                  <xs:documentation>Sub</xs:documentation>
                </xs:annotation>
                <xs:complexType>
                  <xs:sequence>
                  </xs:sequence>
                  <xs:attribute name="id" type="xs:string" use="required"/>
                  <xs:attribute name="label" type="xs:string" use="required"/>
                </xs:complexType>
              </xs:element>
            </xs:sequence>
            <xs:attribute name="id" type="xs:string" use="required"/>
            <xs:attribute name="label" type="xs:string" use="required"/>
            <xs:attribute name="repeating" type="xs:boolean" fixed="true"/>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="id" type="xs:string" use="required"/>
      <xs:attribute name="planId" type="xs:string" use="required"/>
      <xs:attribute name="planVersion" type="xs:dateTime" use="required"/>
      <xs:attribute name="exportedAt" type="xs:dateTime" use="required"/>
    </xs:complexType>
  </xs:element>
</xs:schema>)x");
}

// With one field to a section, since strict validators refuse siblings that share a name.
TEST(XmlSchema, ValidatesAnswersByTheirInputType) {
  // The s suffix makes input_type a std::string, so the comparison with Number below compares text
  // and not pointers. Number with a capital is not the type number: its field takes free text.
  for (const auto& [input_type, value] : {std::pair{"number"s, "f:1.5"},
                                          {"date", "d:2026-01-15"},
                                          {"time", "t:14:30:00"},
                                          {"datetime", "dt:2026-01-15T14:30:00Z"},
                                          {"checkbox", "b:true"},
                                          {"Number", "s:free text"}}) {
    auto plan = PlanFacts().section("s", "S").field("s", "f", "F", input_type);
    // The nested repeating section makes each validation cover instance elements as well as the
    // typed field.
    plan.repeating_section("r", "R", "s").field("r", "g", "G");
    const TempDir dir;
    write_file(dir / "plan.xsd", xsd_of(plan));
    const auto validate = [&](const std::string& answer) {
      const auto fill = FillFacts().answer("f", answer).instance("p", "r").answer_in("p", "g", "s:x");
      return xmllint(xml_of(plan, fill), "--schema", dir / "plan.xsd");
    };
    EXPECT_THAT(validate(value).err, HasSubstr(" validates\n")) << input_type;
    // Plain words must be refused for each real input type. Without this, a schema that accepted
    // any text would pass the check above.
    EXPECT_EQ(validate("s:words").status == 0, input_type == "Number") << input_type;
  }
}

TEST(XmlSchema, EndsAtTheRootAndFiftyLevelsBelowIt) {
  const auto sections_of = [](const PlanFacts& plan) {
    return xmllint(xsd_of(plan), "--xpath", "count(//*[@name='section'])").out;
  };
  // root is declared here as a child of s, which itself hangs below root. The walk must not enter
  // root again, so just s is counted.
  EXPECT_EQ(sections_of(PlanFacts().section("s", "S").section("root", "Root", "s")), "1\n");

  auto chain = PlanFacts().section("1", "S");
  // Builds 4999 sections, each inside the one before. Section 1 is the first level below the root,
  // so sections 1 to 50 are written and the rest are left out.
  for (int level = 2; level < 5000; ++level) chain.section(std::to_string(level), "S", std::to_string(level - 1));
  EXPECT_EQ(sections_of(chain), "50\n");
}

}  // namespace
}  // namespace velunda::test
