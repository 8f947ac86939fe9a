/*
 * Checks the text file that stores datoms, one per line with tab-separated fields and the value in
 * base64, through appending, reading, resuming from a mark and purging. Damaged lines, torn
 * writes, size limits and failed rewrites are produced by writing the file directly, and then the
 * same read and append calls are used on it. To observe durability, the program replaces fsync and
 * fdatasync with versions that note each synced path in a shared list while a test has set one.
 */
#include "services/strip_format.hpp"

#include <gmock/gmock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "domain/json_datom.hpp"
#include "platform/json/write.hpp"
#include "services/strip_line.hpp"
#include "support/paths.hpp"
#include "support/tasks.hpp"

namespace {

// While a test sets it, receives the path of everything that is synced.
std::vector<std::filesystem::path>* synced = nullptr;

// Makes the system call directly, because calling fsync by name would come back here. The path is
// read from the descriptor at that moment, so a file that is renamed later is noted under its
// earlier name.
int note_and_call(long call, int descriptor) {
  if (synced) synced->push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor)));
  return static_cast<int>(syscall(call, descriptor));
}

}  // namespace

// In this test program, these stand in for the C library's.
extern "C" int fsync(int fd) { return note_and_call(SYS_fsync, fd); }
extern "C" int fdatasync(int fildes) { return note_and_call(SYS_fdatasync, fildes); }

namespace velunda::services::strip_format {
namespace {

using domain::Datom;
using domain::DatomValue;
using test::error_of;
using test::read_file;
using test::value_of;
using test::write_file;
using testing::ElementsAre;
using Datoms = std::vector<Datom>;

// At 12 bytes a line, even 500001 of them take about 6 MB, so the tests of the datom limit stay
// well below the limit on file size.
const std::string shortest_line = "e\t\tbjo=\t1\tt\n";

Datom label(std::string entity, std::string_view text = "Name") {
  return {std::move(entity), "FieldLabel", DatomValue::string(text), true, "tx-1"};
}

std::string repeated(const std::string& line, std::size_t count) {
  std::string lines;
  while (count-- > 0) lines += line;
  return lines;
}

// The destructor clears the shared pointer because a test aims it at a local vector, and a later
// sync would write to a vector that no longer exists. The members are initialised in the order of
// their declaration, so dir must come before root, and root before file.
class StripFiles : public testing::Test {
 protected:
  ~StripFiles() override { synced = nullptr; }

  std::uint64_t append(const Datoms& datoms) { return value_of(write_strip(file, datoms, true)); }
  std::string refusal(const Datoms& datoms) { return error_of(write_strip(file, datoms, true)).message; }
  Datoms read() { return value_of(read_strip(file)); }

  const test::TempDir dir;
  // The paths noted on a sync have their symbolic links resolved, so the expected ones must be
  // resolved too.
  const std::filesystem::path root = canonical(dir.path());
  const std::filesystem::path file = root / "plans/p/strip.txt";
};

TEST_F(StripFiles, GiveBackWhatWasAppended) {
  EXPECT_EQ(error_of(read_strip(file)).kind, StripError::NoFile);
  // Appending nothing still creates the file, so the read that follows finds no datoms instead of
  // failing with NoFile.
  EXPECT_EQ(append({}), 0U);
  EXPECT_EQ(read(), Datoms());
  EXPECT_EQ(value_of(read_strip_as_json(file)).text, "[]");

  Datoms datoms{label("entity-1")};
  append(datoms);
  EXPECT_EQ(read_file(file), "entity-1\tFieldLabel\tczpOYW1l\t1\ttx-1\n");

  // The label's 54000 bytes are full of tabs and line breaks, which would split the line if the
  // value were not encoded. A space inside or at the end of an entity and a "#" within a
  // transaction are legal and must survive.
  const Datoms more{label("long", repeated("\t\r\n€", 9000)), {"in ner ", "", DatomValue::integer(7), false, "a #b"}};
  const auto size = append(more);
  EXPECT_EQ(size, file_size(file));
  datoms.insert(datoms.end(), more.begin(), more.end());
  EXPECT_EQ(read(), datoms);
  EXPECT_EQ(value_of(read_strip_as_json(file)).text, json::to_string(domain::datoms_to_json_datoms(datoms)));
}

TEST_F(StripFiles, SyncTheirDataOnceAndEveryNewName) {
  std::vector<std::filesystem::path> paths;
  synced = &paths;
  append({label("a"), label("b")});
  // Each directory that gains a new entry is synced, from the outermost inwards, so that the new
  // names survive a crash as well as the data. Exchanging the list empties it for the next step.
  EXPECT_THAT(std::exchange(paths, {}), ElementsAre(root, root / "plans", root / "plans/p", file));
  append({label("c"), label("d")});
  // Two datoms in an existing file cost a single sync and none of a directory.
  EXPECT_THAT(std::exchange(paths, {}), ElementsAre(file));
  value_of(purge_entity(file, "a"));
  // The new content is synced while it still bears its temporary name, and the directory after
  // that, so the strip's name should not come to stand for content that is not yet on disk.
  EXPECT_THAT(paths, ElementsAre(root / "plans/p/strip.tmp", root / "plans/p"));
}

TEST_F(StripFiles, LoseOnlyTheirDamagedLines) {
  // Only the third line and the last one are sound: a carriage return at the end, a leading space
  // and a missing final newline do no harm. The others are a comment, a blank line, and lines with
  // an empty entity, a sixth field, a wrong operation, bad padding or invalid UTF-8.
  write_file(file,
             "#e\tA\tczp4\t1\tt\n"
             " \u3000\r\n"
             "first\tFieldLabel\tczpOYW1l\t1\ttx-1\r\n"
             "\tA\tczp4\t1\tt\n"
             "e\tA\tczp4\t1\tt\tsixth\n"
             "e\tA\tczp4\t01\tt\n"
             "e\tA\tbjo\t1\tt\n"
             "e\tA\t/w==\t1\tt\n"
             "e\tA\tczp4\t1\tt\xe2\x82\n"
             " last\tFieldLabel\tYjp5ZXM=\t1\ttx-1");
  EXPECT_THAT(read(), ElementsAre(label("first"), label("last", "b:yes")));
  EXPECT_EQ(value_of(read_strip_as_json(file)).text,
            R"([{"e":"first","a":"FieldLabel","v":"s:Name","op":true,"tx":"tx-1"},)"
            R"({"e":"last","a":"FieldLabel","v":"s:b:yes","op":true,"tx":"tx-1"}])");
  // A directory can be opened but not read, so this reaches the error for a failed read instead of
  // the one for a missing file.
  EXPECT_THAT(error_of(read_strip(root)).message, testing::StartsWith("Failed to read line: "));
}

// These texts end up in the reader's warnings.
TEST(StripLines, SayWhyTheyAreDamaged) {
  for (const auto& [text, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"e\tA\tczp4\t1\tt\xe2\x82", "Line is not valid UTF-8"},
           {"e\tA\tczp4\t1\tt\tsixth", "Invalid line format: expected 5 fields, got 6"},
           {"e\tA\tbjo\t1\tt", "Invalid base64 in value: Invalid padding"},
           {"e\tA\tcz!4\t1\tt", "Invalid base64 in value: Invalid symbol 33, offset 2."},
           {"e\tA\tczp4\t01\tt", "Invalid operation: expected 0 or 1, got 01"},
           {"e\tA\t/w==\t1\tt", "Invalid UTF-8 in value: invalid byte sequence"}}) {
    auto line = StripLine::from_line(text);
    // Some faults are found when the line is split and others only when its value is decoded, so
    // the two errors are merged into one result.
    const auto value = line ? line->take_value() : std::unexpected(line.error());
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, refusal) << text;
  }
}

TEST_F(StripFiles, TornAtAnyByteTakeTheNextAppendWhole) {
  append({label("before")});
  const auto intact = read_file(file);
  const std::string torn = "€\tA\tczp4\t1\t€\n";
  // The line has 17 bytes, and with 16 it lacks only its newline and counts as whole, giving three
  // datoms. Any shorter piece is damaged and skipped. The append must end the torn line first, or
  // its own datom would be lost in it.
  for (std::size_t length = 0; length <= torn.size(); ++length) {
    write_file(file, intact + torn.substr(0, length));
    const auto size = append({label("after")});
    EXPECT_EQ(size, file_size(file));
    const auto datoms = read();
    EXPECT_EQ(datoms.size(), length < torn.size() - 1 ? 2U : 3U) << length;
    EXPECT_EQ(datoms.front(), label("before"));
    EXPECT_EQ(datoms.back(), label("after"));
  }
}

TEST_F(StripFiles, RefuseABatchThatWouldNotReadBack) {
  const auto refused = [&](std::string e, std::string a, std::string tx) {
    // The sound datom comes first to show that a batch is refused as a whole, before anything is
    // written.
    const Datoms batch{label("sound"), {std::move(e), std::move(a), {}, true, std::move(tx)}};
    return !async::block_on(write_strip(file, batch, true));
  };
  for (const auto* id : {"", "#x", " x", "\u2003x", "x\ty", "x\ry", "x\ny"}) {
    EXPECT_TRUE(refused(id, "A", "t")) << id;
    EXPECT_TRUE(refused("e", "A", id)) << id;
  }
  // Written as it is, this attribute would read back as two datoms.
  EXPECT_TRUE(refused("e", "A\tczp4\t1\tt\nforged\tA", "t"));
  EXPECT_TRUE(refused("e", "A", "t\u00a0"));
  // Not even the directories were made, so the checks come before any change to the disk.
  EXPECT_FALSE(exists(root / "plans"));
}

TEST_F(StripFiles, NeverGrowPastWhatCanBeRead) {
  const Datom shortest{"e", "", {}, true, "t"};
  const auto* too_many = "Strip file exceeds 500000 datom limit";
  // Comments and blank lines do not count, so there is room for exactly one more datom: a batch of
  // two is refused entirely, and a batch of one fits.
  write_file(file, repeated(shortest_line, max_datoms - 1) + "# comment\n\n");
  EXPECT_EQ(refusal({shortest, shortest}), too_many);
  append({shortest});
  EXPECT_EQ(read().size(), max_datoms);

  write_file(file, repeated(shortest_line, max_datoms));
  EXPECT_EQ(refusal({shortest}), too_many);
  // One datom too many makes the whole file unreadable, which is why appends have to stop at the
  // limit.
  write_file(file, repeated(shortest_line, max_datoms + 1));
  EXPECT_EQ(error_of(read_strip(file)).message, too_many);
}

// Whatever happened to the file since the mark, a read from it gives what a whole read would.
TEST_F(StripFiles, ReadOnFromAMarkOnlyIfTheFileStillBeginsWithWhatItStandsFor) {
  // Reports a failed read and returns an empty continuation, so that the test can go on.
  const auto since = [&](const ReadMark& mark) {
    auto read = read_strip_since_blocking(file, mark);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *std::move(read) : Continuation();
  };
  EXPECT_EQ(read_strip_since_blocking(file, {}).error().kind, StripError::NoFile);

  append({label("a"), label("b")});
  // An empty mark stands for nothing read yet, so everything is read from the start.
  auto first = since({});
  EXPECT_TRUE(first.from_start);
  EXPECT_EQ(first.datoms, read());
  ASSERT_TRUE(first.mark);
  EXPECT_EQ(first.mark->length, file_size(file));
  EXPECT_EQ(first.mark->datoms, 2U);

  const auto unchanged = since(*first.mark);
  EXPECT_FALSE(unchanged.from_start);
  EXPECT_EQ(unchanged.datoms, Datoms());
  EXPECT_EQ(unchanged.mark->digest, first.mark->digest);

  // The mark's length covers these lines as well, but its count does not: the two datoms before
  // and the one appended make 3.
  write_file(file, read_file(file) + "# note\n\nbroken\n");
  append({label("c")});
  const auto grown = since(*first.mark);
  EXPECT_FALSE(grown.from_start);
  EXPECT_EQ(grown.datoms, Datoms{label("c")});
  EXPECT_EQ(grown.mark->length, file_size(file));
  EXPECT_EQ(grown.mark->datoms, 3U);
  // Reading on must end with the same digest as reading the whole file, or marks from the two ways
  // could not be exchanged.
  EXPECT_EQ(grown.mark->digest, since({}).mark->digest);

  const auto intact = read_file(file);
  // A changed first byte at the same length, a cut to 20 bytes and a lost final newline each
  // invalidate the mark.
  for (const auto& changed : {"x" + intact.substr(1), intact.substr(0, 20), intact.substr(0, intact.size() - 1)}) {
    write_file(file, changed);
    const auto read_again = since(*grown.mark);
    EXPECT_TRUE(read_again.from_start) << changed;
    EXPECT_EQ(read_again.datoms, read()) << changed;
  }
  // Until the next append closes the torn line, the lines read so far end inside it.
  EXPECT_FALSE(since(*grown.mark).mark);

  write_file(file, repeated(shortest_line, max_datoms));
  // The count is carried in the mark: only one line is new in the second read, yet 500000 + 1
  // exceeds the limit.
  const auto full = since({});
  write_file(file, repeated(shortest_line, max_datoms + 1));
  EXPECT_EQ(error_of(read_strip(file)).message, "Strip file exceeds 500000 datom limit");
  EXPECT_EQ(read_strip_since_blocking(file, *full.mark).error().message, "Strip file exceeds 500000 datom limit");
}

TEST_F(StripFiles, TakeNoAppendBeyond100Megabytes) {
  // Growing the file fills it with NUL bytes, so it remains one long comment that holds no datoms.
  write_file(file, "#");
  resize_file(file, 104'857'601);
  EXPECT_EQ(refusal({label("e")}), "Strip file exceeds 100MB limit");
  // The limit applies to the size before the append, so a file of exactly 100 MiB still takes one
  // and ends up larger.
  resize_file(file, 104'857'600);
  EXPECT_GT(append({label("e")}), 104'857'600U);
}

TEST_F(StripFiles, ArePurgedOfAnEntityAndOfReferencesToIt) {
  // None of these refers to the entity "ada": the name differs in case, or it occurs only as text,
  // as an attribute, as a transaction or as the start of "ada2".
  const Datoms kept{label("ADA"), label("x", "ada"), {"y", "ada", DatomValue::entity_ref("ada2"), true, "ada"}};
  write_file(file, "# comment\n");
  // A reference goes together with the entity even if its datom is a retraction.
  append({label("ada"), {"x", "Friend", DatomValue::entity_ref("ada"), false, "t"}});
  append(kept);

  const auto before = read_file(file);
  // The id is not trimmed, so the trailing space matches nothing and the file stays the same to
  // the byte.
  EXPECT_EQ(value_of(purge_entity(file, "ada ")).datoms, 0U);
  EXPECT_EQ(read_file(file), before);

  const auto purged = value_of(purge_entity(file, "ada"));
  EXPECT_EQ(purged.datoms, 2U);
  EXPECT_EQ(purged.new_size, file_size(file));
  EXPECT_EQ(read(), kept);
}

TEST_F(StripFiles, OutliveARewriteThatFails) {
  append({label("ada"), label("bob")});
  const auto temporary = root / "plans/p/strip.tmp";
  // Writes to /dev/full fail for lack of space, and the link leads the rewrite there. The failure
  // comes before the strip is replaced, so both datoms remain, and the temporary name must be
  // cleared away.
  create_symlink(std::filesystem::path("/dev/full"), temporary);
  EXPECT_EQ(error_of(purge_entity(file, "ada")).message, "No space left on device");
  EXPECT_EQ(read().size(), 2U);
  EXPECT_FALSE(is_symlink(temporary));
}

}  // namespace
}  // namespace velunda::services::strip_format
