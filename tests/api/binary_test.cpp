/*
 * Checks that a file exists at the path server_binary() gives.
 */
#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace velunda::test {

TEST(Binary, IsBuiltWithTheTests) { EXPECT_TRUE(std::filesystem::exists(server_binary())); }

}  // namespace velunda::test
