/*
 * Calls the strip and attachment services in process, on a pool of its own, against the database
 * and files that a test server's requests have set up. A typical test makes plans and fills
 * through the API, bends their rows with raw SQL, calls a service for the home workspace and then
 * compares the error, the row and the file. Services that need a transaction run through one
 * helper that commits on failure too, so whatever a refused call left in the row stays visible.
 * The last test leaves the services aside and reads what the server prints about its storage at
 * startup.
 */
#include <future>

#include "domain/json_datom.hpp"
#include "error.hpp"
#include "services/attachment_cleanup.hpp"
#include "services/strip_service.hpp"
#include "support/strips.hpp"
#include "support/tasks.hpp"
#include "utils/rls.hpp"

namespace velunda::test {
namespace {

using namespace std::chrono_literals;
using services::ServiceResult;
using services::StripService;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using enum domain::StripKind;

const Fact ada{"ada", "FillValue", "s:Ada"};
const Fact bob{"bob", "FillValue", "s:Bob"};

// Calls the services on the owner's login, where only their own statements keep workspaces apart.
class StripStorage : public ApiTest {
 protected:
  StripStorage() { put_plan(server, admin, "plan"); }

  // Runs `work` in a transaction, and commits even if it fails.
  template <class Work>
  auto committed(Work work) {
    // The return type is spelled out because a coroutine cannot have it deduced. The result of
    // work is kept without TRY, so a failure still reaches the commit; a rollback would hide a
    // lock that the service forgot to clear. Failing to begin or to commit replaces the result of
    // work.
    const auto run = [&] -> std::invoke_result_t<Work, pg::Transaction&> {
      auto tx = TRY(co_await begin_with_rls(pool, home));
      auto result = co_await work(tx);
      TRY(co_await tx.commit());
      co_return result;
    };
    // Blocks until the coroutine ends, so the references it captures, to work and to the fixture,
    // stay valid throughout.
    return async::block_on(run());
  }

  // Writes one datom to a fill for the home workspace. The lock carries a reason and no holder, as
  // nobody is editing.
  ServiceResult<> save(const std::string& id, const Fact& fact) {
    const std::vector datoms{domain::json_datom_to_datom({fact.e, fact.a, fact.v, fact.op, fact.tx})};
    const domain::StripLock lock{.reason = "save_fill"};
    return committed([&](auto& tx) { return StripService::write_fill_datoms(tx, id, home, datoms, lock); });
  }

  auto read(const std::string& id) { return async::block_on(StripService::read_strip_datoms(pool, id, home, Fill)); }

  // The assignment goes into the statement as it stands, so string values need their own SQL
  // quotes and several columns can be set at once. Just the id is bound.
  void set(const std::string& id, const std::string& assignment) {
    db.exec("UPDATE strips SET " + assignment + " WHERE id = $1", id);
  }

  // One matching row proves three things together: the strip exists, its recorded size equals the
  // present length of its file, and no lock is left on it.
  void expect_size_recorded(const std::string& id) {
    EXPECT_EQ(
        db.count("strips WHERE id = $1 AND size_bytes = $2 AND lock IS NULL", id, file_size(strip_file(server, id))),
        1);
  }

  // Tests pass this workspace to the services explicitly, and hand over a foreign one where they
  // want a refusal.
  const Uuid home = Uuid::parse(workspace).value();
  pg::Pool pool =
      value_of(pg::Pool::open({cluster().host, cluster().port, cluster().owner, cluster().password, db.name()}, {}));
};

TEST_F(StripStorage, TellsNoRowAndNoFileFromOtherFailures) {
  // No facts are given here, so the fill has a row but no file yet, which the read further down
  // must report as a missing file.
  put_fill(server, admin, "fill", "plan");
  put_fill(server, outsider, "theirs", "plan", {ada});
  // The three ids fail for different reasons: no row at all, a row of another kind, and a fill of
  // another workspace. They must look the same to the caller.
  for (const auto* id : {"none", "plan", "theirs"}) {
    EXPECT_TRUE(read(id).error().is_row_missing()) << id;
    EXPECT_FALSE(async::block_on(StripService::get_fill_with_source(pool, id, home))) << id;
  }
  EXPECT_TRUE(read("fill").error().is_file_missing());

  // A directory in the file's place can be opened but not read, which gives an error that is
  // neither a missing row nor a missing file.
  create_directories(strip_file(server, "fill"));
  // The first entry sets path to itself, so the directory is what gets read. The other two store a
  // new path: 'a/../b' is refused for its '..' although it would resolve to a place inside the
  // base directory, and an absolute path is refused as an escape.
  for (const auto& [path, message] : {std::pair{"path", "Failed to read strip: Failed to read line: Is a directory"},
                                      {"'a/../b'", "Strip path contains illegal traversal component"},
                                      {"'/etc/passwd'", "Strip path escapes base directory"}}) {
    set("fill", fmt::format("path = {}", path));
    const auto error = read("fill").error();
    EXPECT_EQ(error.detail, message);
    EXPECT_FALSE(error.is_file_missing() || error.is_row_missing());
  }
}

TEST_F(StripStorage, FindsAStripThatIsDeletedArchivedAndLocked) {
  // The facts give the fill a file with one datom, which is what the size at the end counts.
  put_fill(server, admin, "fill", "plan", {ada});
  set("fill", "deleted_at = NOW(), archived_at = NOW(), lock = '{}', search_strings = '{a}', summary = '[1]'");
  const auto found = async::block_on(StripService::get_fill_with_source(pool, "fill", home)).value();
  EXPECT_EQ(found.strip.parent_id, "plan");
  EXPECT_EQ(found.strip.summary, json::Raw{"[1]"});
  // The lookup returns the base path of the source and the path of the strip separately, and the
  // file is read from the two together.
  EXPECT_EQ(async::block_on(StripService::read_strip_file(found.source_base_path, found.strip.path))->size(), 1U);
}

TEST_F(StripStorage, AppendsOnlyWhileItHoldsTheRow) {
  put_fill(server, admin, "fill", "plan", {ada});
  auto other = db.connect();
  // This update changes nothing of interest, but its open transaction holds the row until the
  // COMMIT below.
  other.exec("BEGIN; UPDATE strips SET lock = NULL WHERE id = 'fill'");
  auto first = std::async([&] { return save("fill", bob); });
  auto second = std::async([&] { return save("fill", bob); });
  // Both saves must be waiting on the row before the file is looked at, or an unchanged file would
  // prove nothing.
  eventually([&] { return db.blocked() == 2; });
  EXPECT_THAT(strip_facts(server, "fill"), ElementsAre(ada));

  other.exec("COMMIT");
  EXPECT_TRUE(first.get() && second.get());
  // Bob appears twice: the two saves took turns, neither overwrote the other, and equal facts are
  // not merged.
  EXPECT_THAT(strip_facts(server, "fill"), ElementsAre(ada, bob, bob));
  expect_size_recorded("fill");
}

TEST_F(StripStorage, RefusesASaveWithoutWritingOrKeepingTheLock) {
  put_fill(server, admin, "fill", "plan", {ada});
  put_fill(server, outsider, "theirs", "plan", {ada});
  // Compares the kind exactly but the detail by its beginning, so callers can leave out the
  // variable rest of a message.
  const auto expect_refusal = [&](const std::string& id, const Fact& fact, AppError::Kind kind,
                                  std::string_view detail) {
    const AppError error = save(id, fact).error();
    EXPECT_EQ(error.kind, kind) << id;
    EXPECT_THAT(error.detail, StartsWith(detail));
  };
  // This fact is turned down for its entity id, and the message shows that it got as far as the
  // write.
  expect_refusal("fill", {"#", "A", "n:"}, AppError::Kind::BadRequest, "Failed to write strip: Entity ID");
  // The next two ids do exist, one as a plan and one as a fill of another workspace, and they are
  // refused with different kinds of error.
  expect_refusal("plan", bob, AppError::Kind::Internal, "Database error: no rows returned");
  expect_refusal("theirs", bob, AppError::Kind::StripLocked, R"({"error":"unknown lock state"})");
  // The transactions were committed despite the errors, so a lock taken on the way would show up
  // here.
  EXPECT_EQ(db.count("strips WHERE lock IS NOT NULL"), 0);
  expect_size_recorded("fill");

  set("fill", R"(lock = '{"reason": "r", "holder_id": "i", "holder_email": "e"}')");
  // The detail is the stored lock with its keys in alphabetical order, not in the order written
  // above.
  expect_refusal("fill", bob, AppError::Kind::StripLocked, R"({"holder_email":"e","holder_id":"i","reason":"r"})");
  // The same refusal a second time shows that the first one left the holder's lock in place.
  expect_refusal("fill", bob, AppError::Kind::StripLocked, R"({"holder_email")");
  for (const auto* id : {"fill", "theirs"}) EXPECT_THAT(strip_facts(server, id), ElementsAre(ada));
}

TEST_F(StripStorage, PurgesAnEntityAndReportsWhatItHadToSkip) {
  // Each of these fills has one fact about ada, one about bob and one of bob's that refers to ada.
  // The prefixes a, b and c match the order in which the skipped strips are expected. The third
  // one's path is extended below a regular file, so it cannot be opened.
  for (const auto* id : {"a-locked", "b-escaping", "c-unopenable", "deleted", "hit"})
    put_fill(server, admin, id, "plan", {ada, bob, {"bob", "Friend", "e:ada"}});
  put_fill(server, admin, "untouched", "plan", {bob});
  put_fill(server, outsider, "theirs", "plan", {ada});
  set("a-locked", "lock = '{}'");
  set("b-escaping", "path = '../x'");
  set("c-unopenable", "path = path || '/below'");
  set("deleted", "deleted_at = NOW()");
  set("hit", "archived_at = NOW()");

  const auto purge = committed([&](auto& tx) { return StripService::purge_entity(tx, home, "ada"); }).value();
  // Both come from "hit": ada's own fact and bob's reference to her, which leaves one fact of
  // bob's. The deleted strip is neither rewritten nor reported, while being archived does not
  // spare a strip.
  EXPECT_EQ(purge.purged_datoms, 2U);
  EXPECT_THAT(purge.rewritten, ElementsAre("hit"));
  EXPECT_THAT(purge.skipped,
              ElementsAre("a-locked: Lock contention", StartsWith("b-escaping: "), StartsWith("c-unopenable: ")));
  EXPECT_THAT(strip_facts(server, "hit"), ElementsAre(bob));
  for (const auto* id : {"hit", "untouched"}) expect_size_recorded(id);
  for (const auto* id : {"a-locked", "deleted", "theirs"}) EXPECT_EQ(strip_facts(server, id).front(), ada);
  // The lock that was there before survives, and the strips that failed on their paths are not
  // left locked.
  EXPECT_THAT(db.column("SELECT id FROM strips WHERE lock IS NOT NULL"), ElementsAre("a-locked"));
}

TEST_F(StripStorage, RemovesAFileOnceAndOnlyInItsWorkspace) {
  put_fill(server, admin, "fill", "plan", {ada});
  const auto file = strip_file(server, "fill");
  const auto remove = [&](Uuid from) {
    return async::block_on(StripService::delete_strip_file(pool, "fill", from, Fill));
  };
  EXPECT_TRUE(remove(Uuid::parse(outsider.workspace_id).value()).error().is_row_missing());
  EXPECT_TRUE(exists(file));
  // The second removal succeeds although the file is gone, so a caller may repeat it.
  EXPECT_TRUE(remove(home) && remove(home));
  // Creating the directory succeeds only if the file is really gone, and it then stands where the
  // next removal expects a file.
  EXPECT_TRUE(create_directory(file));
  EXPECT_EQ(remove(home).error().detail, "Failed to delete strip file " + file.string() + ": Is a directory");
}

TEST_F(StripStorage, GivesAWorkspaceItsOldestActiveSourceOrANewOne) {
  const auto source = [&] {
    return value_of(
        StripService::get_or_create_source_for_workspace(pool, Uuid::parse(outsider.workspace_id).value(), "root"));
  };
  const auto created = source();
  EXPECT_THAT(db.rows("SELECT name, base_path, config FROM strip_source WHERE id = $1", created),
              ElementsAre(ElementsAre("default", "root", R"({"auto_create_dirs": true})")));
  // One rival is older but inactive and the other is active but younger, so the source made above
  // must win over both.
  db.exec(R"(INSERT INTO strip_source (workspace_id, name, base_path, is_active, created_at)
             VALUES ($1, 'retired', '.', false, '2000-01-01'), ($1, 'newer', '.', true, '3000-01-01'))",
          outsider.workspace_id);
  EXPECT_EQ(source(), created);
}

TEST_F(StripStorage, RemovesAttachmentContentsEvenIfTimeRanOutDuringTheCommit) {
  const auto storage = services::S3Service::filesystem(server.dir.path());
  // Adds just the database row. The contents, where a test needs them, are files named by the key
  // under the server's directory.
  const auto attach = [&](const Member& owner, const std::string& fill, const std::string& key) {
    db.exec(
        R"(INSERT INTO file_attachment (workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
               VALUES ($1, $2, $3, '', '', 1, $4))",
        owner.workspace_id, fill, key, owner.account_id);
  };
  put_fill(server, admin, "fill", "plan");
  put_fill(server, outsider, "theirs", "plan");
  attach(outsider, "theirs", "kept");
  attach(admin, "fill", "stuck");
  attach(admin, "fill", "gone");
  create_directory(server.dir / "stuck");
  write_file(server.dir / "gone", "content");

  // The foreign fill is asked for as well, yet its key "kept" must not come back.
  const std::vector<std::string> ids{"fill", "theirs"};
  auto keys = committed([&](auto& tx) { return services::attachment_keys_of_fills(tx, home, ids); }).value();
  ASSERT_THAT(keys, testing::UnorderedElementsAre("stuck", "gone"));
  // Descending order puts "stuck" first. A directory stands in its place, so "gone" is removed
  // only if the work goes on after it.
  std::ranges::sort(keys, std::greater());
  // The shielded 50 ms sleep plays the commit that outlasts the 10 ms limit, so the time is
  // already up when the removal is reached.
  const auto late = [&] -> Task<> {
    co_await async::shielded(async::sleep(50ms));
    co_await remove_attachment_contents(storage, keys);
  };
  async::block_on(async::with_timeout(10ms, late()));
  // The removal may still be running after the timeout has returned, hence the polling.
  eventually([&] { return !exists(server.dir / "gone"); });
}

TEST_F(StripStorage, StartsWithABucketOnlyIfItHasTheKeys) {
  const auto local = "filesystem (" + server.strip_storage().string() + "/attachments)\n";
  // Stops the server before reading, so that its whole output is there. The environment must be
  // set before the call, since the process gets it at the start.
  const auto expect_start = [&](const std::string& choice) {
    server.start();
    EXPECT_THAT(server.stop().out, HasSubstr("  Initializing S3 storage... " + choice));
  };
  env["S3_ACCESS_KEY"] = "id";
  env["S3_SECRET_KEY"] = "key";
  // Having both keys is not enough to leave the filesystem; STORAGE_BACKEND is still to be set.
  expect_start(local);
  env["STORAGE_BACKEND"] = "Filesystem";
  expect_start("ok\n");
  env["S3_SECRET_KEY"] = "";
  expect_start("falling back to " + local);
  EXPECT_THAT(server.log(),
              HasSubstr("S3 init failed (S3_ACCESS_KEY and S3_SECRET_KEY must be set), using filesystem"));
}

}  // namespace
}  // namespace velunda::test
