/*
 * Compares what active_fill_datoms and plan_structure return with a fresh read of the whole strip
 * file. The fixture keeps one path in a temporary directory; the tests append datoms there and ask
 * again after each change, so an answer left over from an earlier state of the file would differ
 * from the fresh read.
 */
#include "services/fill_service/summary_inputs.hpp"

#include <gmock/gmock.h>

#include "services/strip_format.hpp"
#include "support/paths.hpp"
#include "support/tasks.hpp"

namespace velunda::services::fill_service {
namespace {

using domain::Datom;
using domain::DatomValue;
using Datoms = std::vector<Datom>;

Datom datom(std::string e, std::string a, DatomValue v, bool op = true) {
  return {std::move(e), std::move(a), std::move(v), op, "tx-1"};
}

class SummaryInputs : public testing::Test {
 protected:
  // The true adds to the file instead of replacing it: batches of 2 and 1 are later counted as 3.
  void append(const Datoms& datoms) { test::value_of(strip_format::write_strip(base / path, datoms, true)); }

  // What the summary would take from a read of the whole file.
  Datoms whole() const {
    auto all = strip_format::read_strip_blocking(base / path).value();
    Datoms active;
    // The filter hands back pointers, so each datom is copied while all is still alive.
    for (const Datom* datom : domain::filter_active_datoms(all)) active.push_back(*datom);
    return active;
  }

  Datoms kept() const { return active_fill_datoms(base.native(), path).value(); }

  // Must stay above base, which is initialised from it.
  const test::TempDir dir;
  const std::filesystem::path base = dir.path();
  const std::string path = "fills/f.txt";
};

TEST_F(SummaryInputs, GiveWhatAWholeReadOfTheFillWouldGiveAfterAnyChange) {
  EXPECT_TRUE(active_fill_datoms(base.native(), path).error().is_file_missing());
  // The second step gives a1 a new FillValue without retracting x; the fourth retracts one of f1's
  // two options and leaves the other; the last appends nothing.
  const Datoms steps[] = {
      {datom("a1", "FillFieldPlan", DatomValue::entity_ref("f1")), datom("a1", "FillValue", DatomValue::string("x")),
       datom("a2", "FillValue", DatomValue::string("y")), datom("t", "tx/author", DatomValue::string("me"))},
      {datom("a1", "FillValue", DatomValue::string("x2"))},
      {datom("a2", "FillValue", DatomValue::string("y"), false), datom("f1", "FieldOption", DatomValue::string("o1")),
       datom("f1", "FieldOption", DatomValue::string("o2"))},
      {datom("f1", "FieldOption", DatomValue::string("o1"), false), datom("a2", "FillValue", DatomValue::string("z"))},
      {},
  };
  for (const auto& step : steps) {
    append(step);
    EXPECT_EQ(kept(), whole());
  }

  // Rewritten in place, as a purge does, and then torn by a crash.
  test::value_of(strip_format::purge_entity(base / path, "a2"));
  EXPECT_EQ(kept(), whole());
  test::write_file(base / path, test::read_file(base / path) + "a3\tFillValue\tczp4\t1\tt");
  EXPECT_EQ(kept(), whole());
  append({datom("a1", "FillValue", DatomValue::string("last"))});
  EXPECT_EQ(kept(), whole());
  // Equality alone would also hold if both reads had lost the datom appended after the unfinished
  // line.
  EXPECT_THAT(kept(), testing::Contains(datom("a1", "FillValue", DatomValue::string("last"))));
}

TEST_F(SummaryInputs, GiveThePlanAsItIsNow) {
  append({datom("F1", "SectionFieldPointer", DatomValue::entity_ref("L1")),
          datom("F1", "FieldLabel", DatomValue::string("One"))});
  const auto first = plan_structure(base.native(), path).value();
  EXPECT_EQ(plan_structure(base.native(), path).value(), first);

  append({datom("F1", "FieldLabel", DatomValue::string("Two"))});
  const auto grown = plan_structure(base.native(), path).value();
  EXPECT_EQ(grown->datoms->size(), 3U);
  // A result handed out earlier keeps its 2 datoms when the file grows. The new one has 3, since
  // the replaced label stays in the list.
  EXPECT_EQ(first->datoms->size(), 2U);
  EXPECT_EQ(*grown->datoms, strip_format::read_strip_blocking(base / path).value());
}

}  // namespace
}  // namespace velunda::services::fill_service
