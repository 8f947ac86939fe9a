/*
 * Checks the file helpers against a real temporary directory: a round of writing, renaming,
 * reading and removing, then paths with an embedded NUL, then eight threads creating one file.
 */
#include "platform/file.hpp"

#include <array>
#include <future>
#include <latch>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace velunda::file {
namespace {

using namespace std::string_literals;

TEST(Files, AreWrittenRenamedReadAndRemoved) {
  const test::TempDir dir;
  const auto first = dir / "a/b/first";
  const auto second = dir / "a/second";
  EXPECT_TRUE(write(first, "x").error().is_not_found());
  ASSERT_TRUE(create_parents(first) && create_parents(first));
  // The second write is shorter than the first, so leftovers of the old text would show up in the
  // read below.
  ASSERT_TRUE(write(first, "a longer text") && write(first, "ab\0cd"s) && write(second, "old"));
  ASSERT_TRUE(file::rename(first, second));
  EXPECT_EQ(read(second).value(), "ab\0cd"s);

  const auto input = File::open(second, O_RDONLY).value();
  std::array<char, 4> buffer{};
  // The file holds five bytes, so a read of up to four at offset 3 returns two, and one at offset
  // 5 returns none.
  EXPECT_EQ(input.read_at(3, buffer).value(), 2U);
  EXPECT_STREQ(buffer.data(), "cd");
  EXPECT_EQ(input.read_at(5, buffer).value(), 0U);

  EXPECT_FALSE(create_parents(second / "below/file"));
  // The directory is there but is not a file, which must be told apart from a missing path.
  EXPECT_FALSE(file::remove(dir / "a/b").error().is_not_found());
  EXPECT_TRUE(file::remove(second));
  EXPECT_TRUE(file::remove(second).error().is_not_found());
}

TEST(Files, NeverCutAPathShort) {
  const test::TempDir dir;
  test::write_file(dir / "kept", "content");
  // A C string ends at the NUL, so a call that passed this path on unchecked would act on "kept"
  // itself.
  const auto forged = dir / "kept\0.txt"s;
  EXPECT_FALSE(read(forged));
  EXPECT_FALSE(write(forged, ""));
  EXPECT_FALSE(file::remove(forged));
  EXPECT_FALSE(file::rename(forged, dir / "moved"));
  EXPECT_FALSE(create_parents(dir / "new\0/file"s));
  EXPECT_EQ(test::read_file(dir / "kept"), "content");
  EXPECT_FALSE(exists(dir / "new"));
}

TEST(Files, CreatedOnceAreTheSameForAllWhoRace) {
  const test::TempDir dir;
  const auto path = dir / "new/key";
  std::array<std::future<std::string>, 8> seen;
  std::latch start(seen.size());
  for (char letter = 'a'; auto& racer : seen)
    racer = std::async(std::launch::async, [&, bytes = std::string(100'000, letter++)] {
      start.arrive_and_wait();
      EXPECT_TRUE(create_once(path, bytes, 0600));
      return read(path).value();
    });
  for (auto& racer : seen) racer.wait();
  // Equal contents mean that one racer won and that nobody read a half-written file.
  for (auto& racer : seen) EXPECT_TRUE(racer.get() == read(path).value());
  EXPECT_EQ(file_size(path), 100'000U);
  EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(dir / "new")), 1);
}

}  // namespace
}  // namespace velunda::file
