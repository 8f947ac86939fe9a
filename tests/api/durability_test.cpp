#include <algorithm>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <sys/resource.h>

#include "support/api.hpp"
#include "support/forms.hpp"

namespace velunda::test {
namespace {

using namespace std::chrono_literals;

// One transaction, whose name is also in each of its answers.
struct Save {
  Save(std::string fill_id, const std::string& name) : fill(std::move(fill_id)) {
    for (const auto* field : {"first", "second", "third"})
      facts.push_back({fmt::format("{}-{}", name, field), "FillValue", fmt::format("s:{:.<300}", name), true, name});
  }

  Reply send(const Client& client) const {
    return client.post("/api/fills/save", {{"planId", "plan"}, {"fillId", fill}, {"datoms", facts}});
  }

  std::string fill;
  Facts facts;
};

// Clients that save without pause, whatever the answer: in turn to "fill", and to a fill that the save creates.
class Writers {
 public:
  explicit Writers(const std::vector<Client>& clients) : accepted_(clients.size()) {
    for (std::size_t i = 0; i < clients.size(); ++i)
      threads_.emplace_back([this, i, client = clients[i]](const std::stop_token& stop) { write(i, client, stop); });
  }

  // Until each has had that many more saves accepted.
  void await_more(std::size_t saves, Caller caller = Caller::current()) {
    const auto before = counts();
    for (std::size_t more = 1; more <= saves; ++more)
      for (std::size_t writer = 0; writer < before.size(); ++writer)
        if (!eventually([&] { return counts()[writer] >= before[writer] + more; }, patience, caller)) return;
  }

  // Gives the saves that were answered 200.
  std::vector<Save> stop() {
    for (auto& thread : threads_) thread.request_stop();
    threads_.clear();
    std::vector<Save> all;
    for (const auto& saves : accepted_) all.insert(all.end(), saves.begin(), saves.end());
    return all;
  }

  std::size_t failures() const { return failures_; }

 private:
  void write(std::size_t writer, const Client& client, const std::stop_token& stop) {
    for (int turn = 0; !stop.stop_requested(); ++turn) {
      const auto name = fmt::format("save-{}-{}", writer, turn);
      Save save(turn % 2 == 0 ? "fill" : name, name);
      if (save.send(client).status == 200) {
        const std::lock_guard lock(mutex_);
        accepted_[writer].push_back(std::move(save));
      } else {
        ++failures_;
        std::this_thread::sleep_for(10ms);  // leaves the processor to whatever is restarting
      }
    }
  }

  std::vector<std::size_t> counts() {
    const std::lock_guard lock(mutex_);
    std::vector<std::size_t> sizes(accepted_.size());
    std::ranges::transform(accepted_, sizes.begin(), &std::vector<Save>::size);
    return sizes;
  }

  std::mutex mutex_;
  std::vector<std::vector<Save>> accepted_;
  std::atomic<std::size_t> failures_ = 0;
  std::vector<std::jthread> threads_;
};

// Moves a server that has not started to a copy of its database in a cluster that no other test uses.
class CrashingPostgres {
 public:
  explicit CrashingPostgres(Server& server) : script_(start(server.db.name()), ::pclose) {
    const Env settings = Json::parse(await_start());
    for (const auto& [name, value] : settings) server.env[name] = value;
  }

  void crash_and_recover() {
    std::fputc('\n', script_.get());
    std::fflush(script_.get());
    await_start();
  }

 private:
  // Not a `Process`, which is killed with a test that crashes: the script must outlive it to remove its cluster.
  std::FILE* start(const std::string& database) const {
    write_file(output_, "");
    const auto script = source_dir() / "tests/peers/crashing-postgres";
    return ::popen(fmt::format("exec '{}' {} >'{}'", script.native(), database, output_.native()).c_str(), "we");
  }

  std::string await_start() {
    ++starts_;
    if (!wait_until([this] { return std::ranges::count(read_file(output_), '\n') == starts_; }, 2 * patience))
      throw std::runtime_error("PostgreSQL did not come up");
    return read_file(output_);
  }

  TempDir dir_;
  std::filesystem::path output_ = dir_ / "output";
  long starts_ = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> script_;
};

// Whether the save's datoms are there, next to each other and in their order.
bool holds(const Facts& facts, const Save& save) { return !std::ranges::search(facts, save.facts).empty(); }

class Durability : public ApiTest {
 protected:
  Durability() {
    put_plan(server, admin, "plan", PlanFacts().facts);
    put_fill(server, admin, "fill", "plan");
  }

  // The admin, who does not start that server or wait for it.
  Client admin_at(const Server& instance) const {
    Client client(instance.port.number());
    client.set_cookie("session_token", admin.cookie("session_token"));
    return client;
  }

  Facts read_fill(const std::string& id) const { return admin.get("/api/fills/" + id).expect(200).json().at("datoms"); }

  void expect_kept(const std::vector<Save>& saves) const {
    std::map<std::string, Facts> fills;
    for (const auto& save : saves) {
      if (!fills.contains(save.fill)) fills[save.fill] = read_fill(save.fill);
      EXPECT_TRUE(holds(fills[save.fill], save)) << save.facts.front().tx << " is not in " << save.fill;
    }
  }

  void expect_size_recorded() {
    EXPECT_EQ(db.value("SELECT size_bytes FROM strips WHERE id = 'fill'"),
              std::to_string(file_size(strip_file(server, "fill"))));
  }

  // The server can write no file beyond this length, its log included.
  void limit_file_size(rlim_t bytes) const {
    rlimit limit{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  }
};

TEST_F(Durability, AcceptedSavesOutliveKillsOfTheServer) {
  server.start();
  Writers writers(std::vector(4, admin_at(server)));
  for (int crash = 0; crash < 5; ++crash) {
    writers.await_more(2);
    server.kill();
    server.start();
  }
  writers.await_more(2);

  expect_kept(writers.stop());
  for (const auto& id : db.column("SELECT id FROM strips WHERE kind = 'fill'"))
    EXPECT_FALSE(read_fill(id).empty()) << id;
  EXPECT_EQ(db.count("strips WHERE lock IS NOT NULL"), 0);
  expect_size_recorded();
}

TEST_F(Durability, AcceptedSavesOutliveCrashesOfTheDatabase) {
  CrashingPostgres postgres(server);
  server.start();
  Writers writers(std::vector(4, admin_at(server)));
  for (int crash = 0; crash < 3; ++crash) {
    writers.await_more(2);
    postgres.crash_and_recover();
  }
  writers.await_more(2);

  expect_kept(writers.stop());
  server.stop();
}

TEST_F(Durability, TwoServersWriteOneFillWithoutMixingLines) {
  Server second(Schema::Empty);
  second.env["DB_NAME"] = db.name();
  second.env["STRIP_STORAGE_PATH"] = server.strip_storage();
  server.start();
  second.start();

  Writers writers({admin_at(server), admin_at(second), admin_at(server), admin_at(second)});
  writers.await_more(10);
  auto saves = writers.stop();
  EXPECT_EQ(writers.failures(), 0U);
  expect_kept(saves);

  std::erase_if(saves, [](const Save& save) { return save.fill != "fill"; });
  EXPECT_EQ(strip_content(server, "fill").size(), saves.size() * saves.front().facts.size());
  expect_size_recorded();
}

TEST_F(Durability, AFullDiskFailsTheSaveAndHarmsNothing) {
  const auto file = strip_file(server, "fill");
  std::vector<Save> accepted{{"fill", "before"}};
  accepted.back().send(admin).expect(200);

  // Room for nothing, for a piece of a line, and for a line and a piece.
  for (const rlim_t room : {0, 100, 600}) {
    SCOPED_TRACE(room);
    const auto earlier = read_file(file);
    limit_file_size(earlier.size() + room);
    Save("fill", "refused").send(admin).expect_error(400, "Failed to write strip: File too large");
    EXPECT_THAT(read_file(file), testing::StartsWith(earlier));
    expect_kept(accepted);

    limit_file_size(RLIM_INFINITY);
    accepted.emplace_back("fill", fmt::format("after-{}", room)).send(admin).expect(200);
    expect_kept(accepted);
    expect_size_recorded();
  }

  limit_file_size(0);
  const Save first("new", "first");
  first.send(admin).expect(400);
  EXPECT_EQ(db.count("strips WHERE id = 'new'"), 0);
  limit_file_size(RLIM_INFINITY);
  first.send(admin).expect(200);
  expect_kept({first});
  server.wait_for_log("Upserted fill new");
}

}  // namespace
}  // namespace velunda::test
