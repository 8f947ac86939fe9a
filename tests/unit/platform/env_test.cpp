/*
 * Exercises the process environment: loading a .env file, reading values with fallbacks, and
 * refusing names or values that cannot be stored. The variables set here outlive their test, so
 * each test works with names of its own.
 */
#include "platform/env.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/uuid.hpp"

namespace velunda::env {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Puts the .env file one level above the working directory, so load_dotenv() has to look upwards
// to find it. The temporary stream is closed at the end of its statement, before loading begins.
// The working directory belongs to the whole process and is restored before the tree is deleted.
void load_from_parent_directory(std::string_view content) {
  const fs::path home = fs::current_path();
  const fs::path root = fs::temp_directory_path() / Uuid::random().to_string();
  fs::create_directories(root / "below");
  std::ofstream(root / ".env") << content;
  fs::current_path(root / "below");
  load_dotenv();
  fs::current_path(home);
  fs::remove_all(root);
}

TEST(Env, DotenvFillsOnlyWhatIsUnsetUpToTheFirstBadLine) {
  ASSERT_TRUE(set("DOTENV_KEPT", ""));
  load_from_parent_directory(
      "# comment\n\n"
      "DOTENV_KEPT=lost\n"
      "export DOTENV_PLAIN = a#b=c # comment\r\n"
      "DOTENV_EMPTY=\n"
      "DOTENV_LITERAL='$x \\n \"'\n"
      "DOTENV_QUOTED=\"${DOTENV_PLAIN} \\\"\\$\\n'\"\n"
      "not an assignment\n"
      "DOTENV_LATE=1\n");
  // A variable set to the empty string counts as set, so the file does not replace it.
  EXPECT_EQ(get("DOTENV_KEPT"), "");
  EXPECT_EQ(get("DOTENV_PLAIN"), "a#b=c");
  EXPECT_EQ(get("DOTENV_EMPTY"), "");
  EXPECT_EQ(get("DOTENV_LITERAL"), "$x \\n \"");
  EXPECT_EQ(get("DOTENV_QUOTED"), "a#b=c \"$\n'");
  EXPECT_FALSE(get("DOTENV_LATE"));
}

TEST(Env, UnreadableValuesFallBack) {
  // A lone 0xff byte is not valid UTF-8.
  ASSERT_TRUE(set("ENV_TEST", "\xff"));
  EXPECT_EQ(get_or("ENV_TEST", "fallback"), "fallback");
  ASSERT_TRUE(set("ENV_TEST", "256"));
  EXPECT_EQ(number_or("ENV_TEST", 7), 256);
  // 256 fits an int but not eight bits, so the default 7 comes back instead of a wrapped 0.
  EXPECT_EQ(number_or<std::uint8_t>("ENV_TEST", 7), 7);
}

TEST(Env, RefusesWhatItCannotHoldWithoutShowingTheValue) {
  for (const std::string& name : {""s, "A=B"s, "A\0B"s}) EXPECT_FALSE(set(name, "secret"));
  EXPECT_EQ(set("TOKEN", "sec\0ret"s).error().message, "the environment cannot hold the variable \"TOKEN\"");
}

}  // namespace
}  // namespace velunda::env
