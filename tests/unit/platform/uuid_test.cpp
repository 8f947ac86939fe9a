#include "platform/uuid.hpp"

#include <gmock/gmock.h>

#include "platform/time/timestamp.hpp"

namespace velunda {
namespace {

TEST(Uuid, ReadsTheFourStandardFormsAndNoOther) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string plain = "67E5504410B1426F9247BB680E5FE0C8";
  for (const std::string& text : {id, plain, "{" + id + "}", "urn:uuid:" + id}) {
    EXPECT_EQ(Uuid::parse(text).value().to_string(), id);
  }
  for (const std::string& text : {id.substr(1), id + " ", "{" + plain + "}", "urn:uuid:" + plain, plain + "0000",
                                  plain + "----", "g" + id.substr(1), "å" + id.substr(2), std::string()}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomOnesAreVersion4) {
  EXPECT_THAT(Uuid::random().to_string(), testing::MatchesRegex(".{8}-.{4}-4.{3}-[89ab].{3}-.{12}"));
  EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Ulid, BeginsWithTheTimeOfItsMaking) {
  constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto before = Timestamp::now().unix_millis();
  const std::string id = new_ulid();
  std::int64_t millis = 0;
  for (const char c : id.substr(0, 10)) millis = millis * 32 + alphabet.find(c);
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, Timestamp::now().unix_millis());
  EXPECT_EQ(id.size(), 26);
  EXPECT_NE(id.substr(10), new_ulid().substr(10));
}

}  // namespace
}  // namespace velunda
