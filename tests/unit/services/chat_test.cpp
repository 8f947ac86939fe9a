/*
 * Checks how a plan's facts become a snapshot, and how edit operations on that snapshot become
 * datoms or an error message. The facts, mostly built with PlanFacts, pass through snapshot_of to
 * derive_snapshot; outcome_of goes on to apply_operations and writes the result as text, so that
 * expectations are plain strings. Further tests cover the order keys of new children, the prompt
 * and tool given to the model, and the expiry of unused sessions.
 */
#include <map>
#include <regex>

#include <gmock/gmock.h>

#include "platform/crypto/digest.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"
#include "platform/text/encoding.hpp"
#include "services/chat/operations.hpp"
#include "services/chat/order_key.hpp"
#include "services/chat/session.hpp"
#include "services/chat/system_prompt.hpp"
#include "support/fake_clock.hpp"
#include "support/forms.hpp"

namespace velunda::test {
namespace {

using namespace services::chat;
using namespace std::chrono_literals;

// Keeps the facts in their given order, which matters because some tests expect the first or the
// last of several rival values. The result may hold an error, so a caller may dereference it only
// if its facts form a plan.
Result<Snapshot> snapshot_of(const Facts& facts) {
  Datoms datoms;
  for (const auto& [e, a, v, op, tx] : facts) datoms.push_back({e, a, v, op, tx});
  return derive_snapshot("plan", datoms);
}

// An empty string means that a snapshot was derived, so expecting "" is how a test asserts
// success.
std::string failure_of(const Facts& facts) {
  const auto snapshot = snapshot_of(facts);
  return snapshot ? "" : snapshot.error().message;
}

// Section "s" holds the required field "f" with its option "o", and section "t" with field "g".
PlanFacts sample() {
  PlanFacts plan;
  plan.repeating_section("s", "S").field("s", "f", "F").section("t", "T", "s").field("t", "g", "G");
  // The key a1 is what makes the next section added to s get a2. The value s:no has to be
  // retracted exactly as written when it is toggled.
  plan.add({"t", "SectionItemOrder", "s:a1"}).add({"t", "SectionPoly", "s:no"}).add({"t", "SectionColor", "s:pink"});
  plan.add({"f", "FieldOption", "e:o"}).add({"o", "FieldOptionLabel", "s:O"}).add({"o", "FieldValue", "i:7"});
  return plan.add({"v", "ValidationTarget", "e:f"}).add({"v", "ValidationType", "s:required"});
}

// The datoms as "+entity attribute value, ...", with new ids as #1, #2; or the failure.
std::string outcome_of(const std::string& operations, const Facts& facts = sample().facts) {
  // The brackets let a case list operations separated by commas, and let an empty case mean no
  // operations. The snapshot is dereferenced unchecked, so the facts must form a plan.
  const auto edit = apply_operations(*snapshot_of(facts), Json::parse("[" + operations + "]").get<std::vector<Json>>());
  if (!edit) return edit.error().message;
  std::string text;
  for (const auto& [e, a, v, op, tx] : edit->datoms) {
    EXPECT_EQ(tx, edit->tx_id);
    text += fmt::format("{}{}{} {} {}", text.empty() ? "" : ", ", op ? '+' : '-', e, a, v);
  }
  static const std::regex ulid("[0-9A-Z]{26}");
  std::smatch id;
  // Each round takes the first id that is left and replaces all its occurrences, so an id keeps
  // one number wherever it is referred to: a new slot and the pointer to it both show #1. The loop
  // ends because "#1" holds no run of 26 capitals and digits.
  for (int number = 1; std::regex_search(text, id, ulid); ++number)
    text = std::regex_replace(text, std::regex(id.str()), fmt::format("#{}", number));
  return text;
}

TEST(ChatSnapshot, ShowsSectionsFieldsAndOptionsWithTheirDefaults) {
  // Several facts are here to be left out: a field placed directly in the root section, a section
  // whose parent does not exist, a slot without a field, a second field claiming an occupied slot,
  // an option without a value, and a validation of type length. References are accepted with the
  // tag e:, with s:, and with no tag.
  const Facts facts{{"r", "Form", "e:form"},
                    {"form", "RootSection", "e:root"},
                    {"form", "FormTitle", "s:"},
                    {"root", "SectionColor", "s:teal"},
                    {"hidden-slot", "SectionField", "e:root"},
                    {"hidden", "SectionFieldPointer", "e:hidden-slot"},
                    {"orphan", "SectionParentSectionPointer", "e:nowhere"},
                    {"s", "SectionParentSectionPointer", "s:root"},
                    {"s", "SectionPoly", "s:true"},
                    {"empty-slot", "SectionField", "e:s"},
                    {"slot", "SectionField", "s"},
                    {"f", "SectionFieldPointer", "e:slot"},
                    {"rival", "SectionFieldPointer", "e:slot"},
                    {"f", "FieldImportant", "s:-2"},
                    {"f", "FieldListRef", "s:list"},
                    {"f", "FieldOption", "e:no-value"},
                    {"no-value", "FieldOptionLabel", "s:X"},
                    {"f", "FieldOption", "e:o"},
                    {"o", "FieldOptionLabel", "s:é"},
                    {"o", "FieldValue", "f:1e3"},
                    {"length", "ValidationTarget", "e:f"},
                    {"length", "ValidationType", "s:length"},
                    {"v", "ValidationTarget", "e:f"},
                    {"v", "ValidationType", "s:required"}};
  // The empty title gives "Untitled Form", and the missing ones give "Untitled Section" and
  // "Untitled Field". Without an order key, sections and slots count as "z" and options as "0".
  // The option value f:1e3 comes out as the text "1000.0", while the importance s:-2 becomes a
  // number.
  EXPECT_EQ(json::to_string(*snapshot_of(facts)),
            R"({"form":{"formId":"form","planName":"Untitled Form","rootId":"r","rootSectionColor":"teal",)"
            R"("rootSectionId":"root"},"planId":"plan","sections":[{"color":null,"displayStyle":null,"fields":[)"
            R"({"fieldId":"f","important":-2,"label":"Untitled Field","listRef":"list","options":[)"
            R"({"id":"o","label":"é","order":"0","value":"1000.0"}],"order":"z","slotId":"slot",)"
            R"("type":"singleLineText","validation":{"id":"v","type":"required"}}],"id":"s","order":"z",)"
            R"("parentId":"root","poly":true,"title":"Untitled Section"}]})");
}

TEST(ChatSnapshot, ListsSectionsDepthFirstByTheBytesOfTheirKeys) {
  PlanFacts plan;
  // Sections without a key count as "z", so they follow the keyed ones here and keep the order in
  // which they were added.
  plan.section("keyless", "").section("also-keyless", "");
  for (const auto* key : {"a0", "9", "10"})
    plan.section(key, "").add({key, "SectionItemOrder", std::string("s:") + key});
  // The third argument is the parent, so this section hangs below both "10" and "a0" and is listed
  // once under each.
  plan.section("shared", "", "10").section("shared", "", "a0");

  const auto snapshot = *snapshot_of(plan.facts);
  std::vector<std::string> ids;
  for (const auto& section : snapshot.sections) ids.push_back(section.id);
  // Keys compare as bytes, not as numbers: "10" comes before "9", and "9" before "a0". Each
  // section is followed by its children before its next sibling.
  EXPECT_THAT(ids, testing::ElementsAre("10", "shared", "9", "a0", "shared", "keyless", "also-keyless"));
}

TEST(ChatSnapshot, ShowsTheFirstActiveValueAndRetractsTheLast) {
  // With the title S retracted, B is the only active value.
  auto plan = sample().add({"s", "SectionTitle", "s:S", false}).add({"s", "SectionTitle", "s:B"});
  EXPECT_EQ(snapshot_of(plan.facts)->sections[0].title, "B");
  // Asserting S again makes it the one shown, although B was asserted earlier and is still active.
  plan.add({"s", "SectionTitle", "s:S"});
  EXPECT_EQ(snapshot_of(plan.facts)->sections[0].title, "S");
  // The retraction names B, the last active value, not the S that the snapshot shows.
  EXPECT_EQ(outcome_of(R"({"op":"rename_section","sectionId":"s","newTitle":"C"})", plan.facts),
            "-s SectionTitle s:B, +s SectionTitle s:C");
}

TEST(ChatSnapshot, ReadsOnlyFiveTags) {
  // The tags are e, s, b, i and f, and a tag ends at the first colon, so "s:a:b" gives "a:b".
  // Numbers are normalised, as "+007" to "7", but an integer that does not parse comes back whole
  // with its tag, as does text with an unknown tag.
  for (const auto& [tagged, text] : std::map<std::string, std::string>{{"e:", ""},
                                                                       {"s:a:b", "a:b"},
                                                                       {"b:yes", "false"},
                                                                       {"i:+007", "7"},
                                                                       {"i:12x", "i:12x"},
                                                                       {"f:2.50", "2.5"},
                                                                       {"f:NaN", "null"},
                                                                       {"dt:1", "dt:1"},
                                                                       {"n:", "n:"},
                                                                       {"", ""}})
    EXPECT_EQ(parse_tagged_str(tagged), text);
}

TEST(ChatSnapshot, RefusesWhatIsNoPlanOrHasNoEnd) {
  // Retracting the fact that names the form leaves no root entity to start from.
  EXPECT_EQ(failure_of(PlanFacts().add({"form", "Form", "e:form-root", false}).facts), "Missing root entity in strip");
  EXPECT_EQ(failure_of({{"r", "Form", "e:form"}}), "Missing root section in strip");

  const auto* too_deep = "Sections form a cycle or are nested too deeply";
  // Section t already lies in s, so making t a parent of s closes a loop.
  EXPECT_EQ(failure_of(sample().section("s", "S", "t").facts), too_deep);
  // A chain of 256 sections is the deepest that passes, and one more is refused. The limit also
  // bounds the walk through a cycle.
  auto chain = PlanFacts().section("1", "");
  for (int i = 2; i <= 256; ++i) chain.section(std::to_string(i), "", std::to_string(i - 1));
  EXPECT_EQ(failure_of(chain.facts), "");
  EXPECT_EQ(failure_of(chain.section("257", "", "256").facts), too_deep);

  // Two pointers to one parent, spelled differently, double all that is below.
  const auto doubling = [](int levels) {
    // Section i is reached twice from each appearance of section i - 1, so it would be listed 2^i
    // times. With 40 levels the depth stays far below its limit, and only a limit on the plan's
    // size can stop the walk.
    auto plan = PlanFacts().section("0", "");
    for (int i = 1; i <= levels; ++i)
      plan.section(std::to_string(i), "", std::to_string(i - 1))
          .add({std::to_string(i), "SectionParentSectionPointer", fmt::format("s:{}", i - 1)});
    return plan;
  };
  EXPECT_EQ(failure_of(doubling(40).facts), "Plan is too large");
  // Section 12 appears 4096 times, each time with a field label of 1 MiB. That is about 4 GiB of
  // text from few sections, so the limit has to take account of the length of texts as well.
  EXPECT_EQ(failure_of(doubling(12).field("12", "f", std::string(1 << 20, 'x')).facts), "Plan is too large");
}

TEST(ChatOperations, GiveTheirDatomsOrTheirFailure) {
  // Removing a field retracts its slot, the field itself, its options and its validations, in that
  // order. The removal of section s expects the same list in its midst.
  const std::string field_f =
      "-slot-f SectionField e:s, -slot-f SectionItemOrder s:a00000006, -f SectionFieldPointer e:slot-f, "
      "-f FieldLabel s:F, -f FieldInputType s:text, -f FieldOption e:o, -o FieldOptionLabel s:O, -o FieldValue i:7, "
      "-v ValidationTarget e:f, -v ValidationType s:required";
  // Each operation is worked out from the same snapshot, not from the result of the one before:
  // two renames of f both retract s:F. Retractions repeat the stored value with its tag, such as
  // i:7. Child sections and slots share one sequence of keys: s has none and counts as "z", so a
  // new field in root gets "zV". An option removed with fieldId g, which does not own it, loses
  // its own datoms while f keeps its reference.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {R"({"op":"rename_plan","newName":"N"})", "-root SectionTitle s:, +root SectionTitle s:N"},
      {R"({"op":"rename_field","fieldId":"f","newLabel":"A"},{"op":"rename_field","fieldId":"f","newLabel":"B"})",
       "-f FieldLabel s:F, +f FieldLabel s:A, -f FieldLabel s:F, +f FieldLabel s:B"},
      {R"({"op":"add_section","parentId":"s","title":"N","color":"teal"})",
       "+#1 SectionTitle s:N, +#1 SectionPoly b:false, +#1 SectionItemOrder s:a2, "
       "+#1 SectionParentSectionPointer e:s, +#1 SectionColor s:teal"},
      {R"({"op":"add_field","sectionId":"root","label":"N","type":"text"})",
       "+#1 SectionField e:root, +#1 SectionItemOrder s:zV, +#2 FieldInputType s:singleLineText, +#2 FieldLabel s:N, "
       "+#2 SectionFieldPointer e:#1"},
      {R"({"op":"add_option","fieldId":"f","label":"L","value":"V"})",
       "+f FieldOption e:#1, +#1 FieldOptionLabel s:L, +#1 FieldValue s:V, +#1 FieldOptionOrder s:1"},
      {R"({"op":"remove_field","fieldId":"f"})", field_f},
      {R"({"op":"remove_section","sectionId":"s"})",
       "-s SectionTitle s:S, -s SectionPoly b:true, -s SectionParentSectionPointer e:root, " + field_f +
           ", -t SectionTitle s:T, -t SectionPoly s:no, -t SectionItemOrder s:a1, -t SectionParentSectionPointer e:s, "
           "-t SectionColor s:pink, -slot-g SectionField e:t, -slot-g SectionItemOrder s:a00000013, "
           "-g SectionFieldPointer e:slot-g, -g FieldLabel s:G, -g FieldInputType s:text"},
      {R"({"op":"remove_option","optionId":"o"})", "-f FieldOption e:o, -o FieldOptionLabel s:O, -o FieldValue i:7"},
      {R"({"op":"remove_option","optionId":"o","fieldId":"g"})", "-o FieldOptionLabel s:O, -o FieldValue i:7"},
      {R"({"op":"change_field_type","fieldId":"f","newType":"checkbox"})",
       "-f FieldInputType s:text, +f FieldInputType s:checkbox"},
      {R"({"op":"rename_option","optionId":"o","newLabel":"N"})", "-o FieldOptionLabel s:O, +o FieldOptionLabel s:N"},
      {R"({"op":"change_option_value","optionId":"o","newValue":"N"})", "-o FieldValue i:7, +o FieldValue s:N"},
      {R"({"op":"toggle_poly","sectionId":"s"})", "-s SectionPoly b:true, +s SectionPoly b:false"},
      {R"({"op":"toggle_poly","sectionId":"t"})", "-t SectionPoly s:no, +t SectionPoly s:true"},
      {R"({"op":"toggle_required","fieldId":"f"})", "-v ValidationTarget e:f, -v ValidationType s:required"},
      {R"({"op":"toggle_required","fieldId":"g"})",
       "+#1 Validation e:g, +#1 ValidationTarget e:g, +#1 ValidationType s:required"},
      {R"({"op":"set_section_color","sectionId":"root","color":"c"})", "+root SectionColor s:c"},
      {R"({"op":"set_section_color","sectionId":"t","color":"c"})", "-t SectionColor s:pink, +t SectionColor s:c"},

      {"7", "Operation missing 'op' field"},
      {R"({"op":"toggle_poly","sectionId":"s"},{"op":"Rename_plan"})", "Unknown operation: Rename_plan"},
      {R"({"op":"add_option","fieldId":"x","label":"L","value":5})", "add_option: missing value"},
      {R"({"op":"add_field"})", "add_field: missing sectionId"},
      {R"({"op":"add_section","parentId":"f","title":""})", "Section f not found"},
      {R"({"op":"remove_section","sectionId":"root"})", "Section root not found"},
      {R"({"op":"set_section_color","sectionId":"x\ttx/email\n","color":""})", "Section x\ttx/email\n not found"},
      {R"({"op":"toggle_required","fieldId":"s"})", "Field s not found"},
      {R"({"op":"remove_option","optionId":"f"})", "Option f not found"},
      {R"({"op":"toggle_poly","sectionId":"root"})", "No raw SectionPoly for section root"},
      {R"({"op":"change_option_value","optionId":"f","newValue":""})", "No raw FieldValue for option f"},
  };
  // A failing operation yields only its message, even after a valid one. Arguments are checked
  // before ids are looked up: the numeric value 5 is reported as missing although field x does not
  // exist either.
  for (const auto& [operations, outcome] : cases) EXPECT_EQ(outcome_of(operations), outcome) << operations;
}

TEST(ChatOperations, PlaceEachNewChildLast) {
  // Each key is fed back as the last one, as when children are appended one by one. The assertions
  // are fatal because a wrong key would spoil all later rounds.
  std::string last;
  for (std::size_t count = 0; count < 200; ++count) {
    const auto key = next_order_key(count, last);
    ASSERT_GT(key, last);
    // The first ten keys are a0 to a9; later ones need only grow and stay within letters and
    // digits.
    ASSERT_THAT(key, testing::MatchesRegex(count < 10 ? fmt::format("a{}", count) : "[0-9A-Za-z]+"));
    last = key;
  }
  // A count that lags behind the last key must not repeat it. In the next two cases the last key
  // holds characters outside the alphabet, and the new key must still sort after it by bytes.
  EXPECT_EQ(next_order_key(2, "a2"), "a3");
  EXPECT_EQ(next_order_key(0, "b-5"), "b0");
  EXPECT_EQ(next_order_key(0, "bzé"), "c");
  // "~" sorts after every ASCII letter and digit, so no key made of those alone could follow it.
  EXPECT_GT(next_order_key(0, "~"), "~");
}

TEST(ChatModel, IsGivenTheExactPromptAndTool) {
  const auto prompt = build_system_prompt(*snapshot_of(PlanFacts().facts));
  // The first 1506 bytes are fixed text, pinned by their digest, and the snapshot as JSON follows.
  // A change of wording needs a new digest, and a new length here and below if the size changes.
  EXPECT_EQ(text::hex_encode(crypto::sha256(prompt.substr(0, 1506))),
            "da83a2b44e6393962be3fbcb2e048ea1c217674358cd71da422aacde5cdd0e44");
  EXPECT_THAT(prompt.substr(1506), testing::StartsWith("{\n  \"form\": {\n    \"formId\": \"form-root\",\n"));
  EXPECT_THAT(prompt, testing::EndsWith("\n  \"sections\": []\n}\n```"));

  auto tool = Json::parse(R"json({
    "name": "apply_operations",
    "description": "Apply one or more edit operations to the form plan. Each operation modifies the plan structure (add/remove/rename sections, fields, options, etc.).",
    "input_schema": {"type": "object", "required": ["operations"], "properties": {"operations": {
      "type": "array", "description": "List of edit operations to apply",
      "items": {"type": "object", "required": ["op"], "properties": {"op": {"type": "string", "enum": [
        "rename_plan", "rename_section", "rename_field", "add_section", "add_field", "add_option", "remove_section",
        "remove_field", "remove_option", "change_field_type", "rename_option", "change_option_value", "toggle_poly",
        "toggle_required", "set_section_color"]}}}}}}})json");
  // Indexing creates the missing members, so each of these 14 arguments is expected as a plain
  // string beside "op".
  for (const auto* member : {"fieldId", "sectionId", "parentId", "optionId", "newName", "newLabel", "newTitle",
                             "newValue", "newType", "title", "label", "value", "type", "color"})
    tool["input_schema"]["properties"]["operations"]["items"]["properties"][member]["type"] = "string";
  EXPECT_EQ(tool_def(), tool);
}

TEST(ChatSessionStore, DropsASessionAfterAnHourWithoutUse) {
  FakeClock time;
  SessionStore sessions(time.clock());
  sessions.insert({}, std::make_shared<ChatSession>(Uuid{}, *Draft::blank(), nullptr));
  // Each successful get counts as a use: the second comes 7198 seconds after the insertion but
  // only 3599 after the first, so the session is still there. The third pause exceeds the hour by
  // one second.
  for (const auto pause : {3599s, 3599s, 3601s}) {
    time.advance(pause);
    EXPECT_EQ(sessions.get({}).has_value(), pause < 1h);
  }
}

}  // namespace
}  // namespace velunda::test
