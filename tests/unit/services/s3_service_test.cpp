/*
 * Checks attachment storage by running one round trip of storing, fetching and removing against
 * both a directory and a bucket served over HTTP. Further tests look at what each kind of storage
 * keeps beside the content, how failures are reported, how object keys are formed from file names,
 * and how requests are signed. The bucket's settings travel through environment variables, which
 * bucket_from sets just before the service reads them.
 */
#include "services/s3_service.hpp"

#include <gmock/gmock.h>

#include "platform/env.hpp"
#include "platform/http/client.hpp"
#include "support/peer.hpp"
#include "support/s3_server.hpp"
#include "support/tasks.hpp"

namespace velunda::services {
namespace {

using namespace std::string_literals;
using test::error_of;
using test::value_of;
using testing::HasSubstr;
using testing::StartsWith;

// Holds characters that a URL would misread if they were left bare, and "%41", which must not turn
// into "A".
const auto key = "w/fills/f/a/r é+%41?#&.pdf"s;
// The percent sign is itself escaped, giving "%2541", and é becomes its two UTF-8 bytes. The
// slashes stay as they are.
const auto escaped_key = "w/fills/f/a/r%20%C3%A9%2B%2541%3F%23%26.pdf"s;

// The variables must be set before from_env is called. They are not unset here, so they outlast
// the call within the test process.
S3Service bucket_from(const test::Env& variables) {
  for (const auto& [name, value] : variables) env::set(name, value).value();
  return S3Service::from_env().value();
}

void expect_round_trip(const S3Service& storage, std::string_view absent) {
  // Bytes that are not UTF-8, an embedded NUL with line breaks, and no content at all must come
  // back unchanged. The s suffix keeps the NUL from ending the literal. Each store replaces the
  // content before it, since the key is the same.
  for (const auto& content : {std::string(3 << 20, '\xff'), "a\0b\r\n"s, ""s}) {
    value_of(storage.store(key, content, "application/pdf"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 3 MiB; the size tells which
    // content it was.
    EXPECT_TRUE(value_of(storage.fetch(key)) == content) << content.size();
  }
  value_of(storage.remove(key));
  // Removing what is already gone has to succeed too.
  value_of(storage.remove(key));
  EXPECT_THAT(error_of(storage.fetch(key)).message, StartsWith(absent));
}

TEST(AttachmentStorage, KeysEndInOneShortPathComponent) {
  const auto workspace = Uuid::random();
  const auto id = Uuid::random();
  // The last component is limited to 200 bytes and cut between characters. After 198 bytes, the
  // two of "é" still fit and "b" is dropped, whereas the three of "€" would make 201, so none of
  // them is kept.
  const std::string stem(198, 'a');
  for (const auto& [name, segment] : std::vector<std::pair<std::string, std::string>>{{"r é.pdf", "r é.pdf"},
                                                                                      {"../../x.pdf", "x.pdf"},
                                                                                      {R"(C:\me\x.pdf)", "x.pdf"},
                                                                                      {"..", "unnamed"},
                                                                                      {"a/.", "unnamed"},
                                                                                      {"dir/", "unnamed"},
                                                                                      {stem + "éb", stem + "é"},
                                                                                      {stem + "€", stem}})
    EXPECT_EQ(S3Service::attachment_key(workspace, "f", id, name),
              fmt::format("{}/fills/f/{}/{}", workspace, id, segment));
}

TEST(AttachmentStorage, InADirectory) {
  const test::TempDir dir;
  const auto storage = S3Service::filesystem(dir / "attachments");
  const auto file = dir / "attachments" / key;
  expect_round_trip(storage, "Failed to read file: ");
  // The removal must leave nothing beside the content either, such as the file that records its
  // type.
  EXPECT_TRUE(is_empty(file.parent_path()));

  value_of(storage.store(key, "content", "text/plain"));
  EXPECT_EQ(test::read_file(file), "content");
  EXPECT_EQ(test::read_file(file.string() + ".content-type"), "text/plain");
  // These failures rely on the store above: the key is now a file, so no directory can be made
  // below it, and "w" is a directory that is not empty.
  EXPECT_THAT(error_of(storage.store(key + "/a/b", "", "")).message, StartsWith("Failed to create directory: "));
  EXPECT_THAT(error_of(storage.store("w", "", "")).message, StartsWith("Failed to write file: "));
  EXPECT_THAT(error_of(storage.remove("w")).message, StartsWith("Failed to delete file: "));
}

TEST(AttachmentStorage, InABucket) {
  const test::S3Server s3;
  test::Env variables;
  s3.configure(variables);
  const auto storage = bucket_from(variables);
  expect_round_trip(storage, "S3 get failed: ");

  value_of(storage.store(key, "content", "text/csv"));
  // Asking the server directly shows under which name and type the object was stored, which a
  // fetch through the same service could not prove.
  const auto object = value_of(http::send({.url = s3.url() + "/velunda-uploads/" + escaped_key}));
  EXPECT_EQ(object.body, "content");
  EXPECT_EQ(object.headers.get("content-type"), "text/csv");
}

TEST(AttachmentStorage, FailsUnlessTheStoreAnswersWithSuccess) {
  test::Peer store;
  const auto storage =
      bucket_from({{"S3_ENDPOINT", store.url("/")}, {"S3_ACCESS_KEY", "id"}, {"S3_SECRET_KEY", "key"}});
  // A refusal, a redirect and a connection closed without an answer must each fail all three
  // operations.
  for (const auto& answer :
       {test::Answer{.status = 403, .body = "<Error/>"}, {.status = 301}, test::Answer::hang_up()}) {
    store.on("*", "*", answer);
    EXPECT_THAT(error_of(storage.store(key, "x", "text/plain")).message, StartsWith("S3 put failed: "));
    EXPECT_THAT(error_of(storage.fetch(key)).message, StartsWith("S3 get failed: "));
    EXPECT_THAT(error_of(storage.remove(key)).message, StartsWith("S3 delete failed: "));
  }
  const auto put = store.wait_for_request();
  // The endpoint ends in a slash, yet the target begins with only one. This test passes neither a
  // bucket nor a region, so the names expected here are not taken from its settings.
  EXPECT_EQ(put.target, "/velunda-uploads/" + escaped_key);
  EXPECT_THAT(put.header("authorization"), HasSubstr("/us-east-1/s3/aws4_request"));
}

// The "GET Object" example that is published with Signature Version 4.
TEST(AttachmentStorage, IsAskedWithTheSignatureOfAKnownVector) {
  const test::Peer store;
  // The signature covers the host and the date, so both are given as headers; the peer's own
  // address or the current time would give another result.
  value_of(
      http::send({.url = store.url("/test.txt"),
                  .headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                              {"Range", "bytes=0-9"},
                              {"X-Amz-Date", "20130524T000000Z"}},
                  .aws_sigv4 = http::AwsSigV4{"example", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"}}));
  EXPECT_THAT(store.wait_for_request().header("authorization"),
              HasSubstr("Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
}

}  // namespace
}  // namespace velunda::services
