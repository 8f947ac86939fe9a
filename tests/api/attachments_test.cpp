/*
 * Tests the upload, listing, download and deletion of files attached to a fill. The fixture
 * selects directory storage and creates a plan with a fill, and one test switches to a bucket
 * served by a local S3 server. Both kinds of storage run through the same round trip, which looks
 * at the stored content behind the server's back. Other tests cover type checks, size limits, file
 * names, rights and the removal of content when a request fails.
 */
#include <fmt/format.h>

#include "support/api.hpp"
#include "support/s3_server.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

using namespace std::string_literals;
using testing::HasSubstr;

constexpr auto attachments = "/api/fills/fill/attachments";
constexpr auto malformed = "Error parsing `multipart/form-data` request";

class Attachments : public ApiTest {
 protected:
  Attachments() {
    env["STORAGE_BACKEND"] = "filesystem";
    put_plan(server, admin, "plan");
    put_fill(server, admin, "fill", "plan");
  }

  // A name or type of nullopt is left out of the part, so the server has to fill it in.
  static Reply upload(const Client& client, const std::optional<std::string>& name = "a.txt",
                      const std::optional<std::string>& type = "text/plain", const std::string& content = "text") {
    return client.upload(attachments, {{"file", content, name, type}});
  }

  // The boundary is fixed as "b", and the bodies passed in must spell out their own "--b"
  // delimiters.
  Reply upload_raw(const std::string& body, Headers headers = {}) const {
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
    return admin.send({.method = "POST", .path = attachments, .headers = headers, .body = body});
  }

  // Expects the upload to have succeeded and gives the path for deletion. Downloads append
  // "/download" to it.
  static std::string path_of(const Reply& uploaded) {
    return "/api/attachments/" + uploaded.expect(200).json()["attachment"]["id"].get<std::string>();
  }

  std::filesystem::path directory() const { return server.strip_storage() / "attachments"; }

  long stored_files() const {
    // The directory may not exist before the first upload, and iterating over a missing one would
    // throw.
    if (!exists(directory())) return 0;
    return std::ranges::count_if(std::filesystem::recursive_directory_iterator(directory()),
                                 [](const auto& entry) { return entry.is_regular_file(); });
  }

  // Leaves no attachment behind. `stored` reads the storage without the server's help.
  void expect_round_trip(const std::function<std::optional<std::string>(const std::string& key)>& stored) {
    // The suffix s keeps the bytes after the NUL, where a plain literal would end at "%PDF". The
    // dashes and blank lines resemble multipart framing and must come back unchanged.
    const auto content = "%PDF\0\xFF\r\n--\r\n\r\n"s;
    // The reply keeps the name whole and puts the type in lower case, while the storage key uses
    // only the part after the last slash.
    const auto uploaded = upload(admin, "../../Prüfung 1?.pdf", "APPLICATION/pdf", content);
    const auto path = path_of(uploaded);
    const auto id = db.value("SELECT id FROM file_attachment");
    const auto first = uploaded.json()["attachment"];
    uploaded.expect_body(
        fmt::format(R"({{"attachment":{{"id":"{}","fillId":"fill","filename":"../../Prüfung 1?.pdf",)"
                    R"("contentType":"application/pdf","sizeBytes":{},"uploadedBy":"{}","createdAt":{}}}}})",
                    id, content.size(), admin.account_id, first["createdAt"].dump()));
    const auto key = fmt::format("{}/fills/fill/{}/Prüfung 1?.pdf", workspace, id);
    EXPECT_EQ(stored(key), content);

    const auto empty = upload(admin, std::nullopt, "text/csv", "");
    EXPECT_EQ(empty.json()["attachment"]["filename"], "unnamed");
    member.get(attachments).expect_json({{"attachments", Json::array({first, empty.json()["attachment"]})}});
    member.get(path_of(empty) + "/download").expect(200).expect_body("");
    // In the plain file name the slashes are dropped and "ü" becomes "_". The encoded form keeps
    // the letter as %C3%BC and also escapes the "?", which the quoted form may hold.
    member.get(path + "/download")
        .expect_body(content)
        .expect_header("content-type", "application/pdf")
        .expect_header("content-disposition",
                       R"(attachment; filename="....Pr_fung 1?.pdf"; filename*=UTF-8''....Pr%C3%BCfung%201%3F.pdf)")
        .expect_header("x-content-type-options", "nosniff")
        .expect_header("cache-control", "private, no-store");

    for (const auto& each : {path, path_of(empty)}) admin.del(each).expect_body(R"({"deleted":true})");
    admin.del(path).expect_error(404, "Attachment not found");
    EXPECT_EQ(stored(key), std::nullopt);
  }
};

TEST_F(Attachments, AreKeptInADirectory) {
  expect_round_trip([&](const std::string& key) {
    return exists(directory() / key) ? std::optional(read_file(directory() / key)) : std::nullopt;
  });
  // Directories left behind are not counted.
  EXPECT_EQ(stored_files(), 0);
}

TEST_F(Attachments, AreKeptInABucket) {
  // Held in an optional so that the server can be shut down in the middle of the test.
  std::optional<S3Server> s3(std::in_place);
  env.erase("STORAGE_BACKEND");
  s3->configure(env);
  // The port is whatever follows the last colon of the URL.
  const Client store(static_cast<std::uint16_t>(std::stoi(s3->url().substr(s3->url().rfind(':') + 1))));
  expect_round_trip([&](const std::string& key) {
    // Only the file name is encoded. The slashes before it separate the parts of the key and must
    // stay as they are.
    const auto name = key.rfind('/') + 1;
    const auto object =
        store.get(fmt::format("/{}/{}{}", S3Server::bucket, key.substr(0, name), url_encode(key.substr(name))));
    return object.status == 200 ? std::optional(object.body) : std::nullopt;
  });

  const auto path = path_of(upload(admin));
  // From here on the bucket is unreachable. Uploads and downloads fail, but a deletion still
  // succeeds: the row goes, and the object that could not be removed is only logged.
  s3.reset();
  upload(admin).expect_error(500, "Internal server error");
  server.wait_for_log("Upload failed: S3 put failed: ");
  admin.get(path + "/download").expect_error(500, "Internal server error");
  server.wait_for_log("Download failed: S3 get failed: ");
  admin.del(path).expect_body(R"({"deleted":true})");
  EXPECT_THAT(server.wait_for_log("a.txt: S3 delete failed: "), HasSubstr("velunda_server::routes::uploads"));
  EXPECT_EQ(db.count("file_attachment"), 0);
}

TEST_F(Attachments, MustBeWhatTheirTypeClaims) {
  const auto office = "application/vnd.openxmlformats-officedocument."s;
  const auto compound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;
  const std::pair<std::string, std::string> shortest[] = {
      {"image/png", "\x89PNG\r\n\x1A\n"},
      {"image/gif", "GIF87a"},
      {"image/gif", "GIF89a"},
      {"image/jpeg", "\xFF\xD8\xFF"},
      {"image/webp", "RIFF\0\1\2\3WEBP"s},
      {"application/pdf", "%PDF"},
      {"application/msword", compound},
      {"application/vnd.ms-excel", compound},
      {office + "wordprocessingml.document", "PK\3\4"},
      {office + "spreadsheetml.sheet", "PK\3\4"},
      {office + "presentationml.presentation", "PK\3\4"},
      {"text/plain", "\xFF"},
      {"text/csv", "a,b"},
  };
  // The pair is copied because the content is changed below. Each content is just long enough to
  // be accepted, and replacing its last byte with NUL must get it refused. For the text types this
  // shows that a byte such as 0xFF passes but a NUL does not.
  for (auto [type, content] : shortest) {
    upload(admin, "file", type, content).expect(200);
    content.back() = '\0';
    upload(admin, "file", type, content).expect_error(400, "File content does not match claimed type '" + type + "'");
  }
  // The content stops before the second half of the signature.
  upload(admin, "file", "image/webp", "RIFF").expect(400);
  // The type is compared as a whole, so one with a charset parameter is refused too.
  for (const auto& type : {"text/html"s, "text/plain; charset=utf-8"s, office + "other"})
    upload(admin, "file", type).expect_error(400, "File type '" + type + "' is not allowed");
  // The first part is the one examined, whatever its field is called. It states no type and counts
  // as application/octet-stream, although an acceptable file follows.
  admin.upload(attachments, {{"comment", "first"}, {"file", "text", "a.txt", "text/plain"}})
      .expect_error(400, "File type 'application/octet-stream' is not allowed");
}

TEST_F(Attachments, RefuseBrokenAndOversizedBodies) {
  const auto head = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: text/plain\r\n\r\n"s;
  admin.post(attachments, Json::object()).expect_text(400, "Invalid `boundary` for `multipart/form-data` request");
  upload_raw("--b--\r\n").expect_error(400, "No file field in request");
  upload_raw("nonsense").expect_error(400, "Invalid multipart: "s + malformed);
  // The closing delimiter is missing, so the failure comes while the content is read and not while
  // the part is being found.
  upload_raw(head + "cut off").expect_error(400, "Failed to read file: "s + malformed);

  // 20 * 1024 * 1024 bytes. A file of exactly this size is accepted, and one byte more is refused.
  constexpr std::size_t most = 20'971'520;
  upload(admin, "a", "text/plain", std::string(most, 'x')).expect(200);
  upload(admin, "a", "text/plain", std::string(most + 1, 'x'))
      .expect_error(400, "File too large (20971521 bytes). Maximum is 20971520 bytes.");
  // One and a half times the maximum, 31457280 bytes of content. With a declared length the
  // request is refused outright with 413. A chunked body declares none, so the limit is met during
  // reading and appears as a multipart error.
  const auto beyond_the_limit = head + std::string(most + most / 2, 'x') + "\r\n--b--\r\n";
  upload_raw(beyond_the_limit).expect(413);
  upload_raw(beyond_the_limit, {{"Transfer-Encoding", "chunked"}})
      .expect_error(400, "Failed to read file: "s + malformed);
  // An attachment takes two files in this storage, so a count of 2 means that just the one
  // accepted upload was kept.
  EXPECT_EQ(stored_files(), 2);
}

TEST_F(Attachments, AreDownloadedUnderAHarmlessName) {
  // The name is 254 bytes of "a" and three characters of three bytes each. In the download header
  // the first of these would end at byte 257, and it is dropped whole instead of being cut in the
  // middle.
  const auto long_name = std::string(254, 'a') + "日本語";
  const auto uploaded = upload(admin, long_name);
  EXPECT_EQ(uploaded.json()["attachment"]["filename"], long_name);

  // Each row holds the stored name, the quoted form and the encoded form. In the second row the
  // control characters vanish, while the quote and "日" become "_" in the quoted form and are
  // escaped in the other. In the third nothing remains, and "download" takes its place.
  const std::array<std::string, 3> names[] = {
      {long_name, long_name.substr(0, 254), long_name.substr(0, 254)},
      {"a\"日\r\n\u0085\x7F;", "a__;", "a%22%E6%97%A5%3B"},
      {"/\\\t", "download", "download"},
  };
  for (const auto& [name, ascii, encoded] : names) {
    // The name is changed in the database, so one stored file serves all the cases.
    db.exec("UPDATE file_attachment SET filename = $1", name);
    admin.get(path_of(uploaded) + "/download")
        .expect_header("content-disposition",
                       fmt::format(R"(attachment; filename="{}"; filename*=UTF-8''{})", ascii, encoded));
  }
}

TEST_F(Attachments, StayInTheirWorkspaceAndFollowTheRightsToTheFill) {
  server.use_owner_pool();
  // A member of the workspace who has no role.
  const auto stranger = add_member(workspace, "");
  const auto path = path_of(upload(admin));

  upload(outsider).expect_error(404, "Fill fill not found");
  // "plan" is a strip but not a fill. The 404 comes first, even though the request also lacks a
  // file.
  admin.upload("/api/fills/plan/attachments", {}).expect_error(404, "Fill plan not found");
  outsider.get(attachments).expect_body(R"({"attachments":[]})");
  outsider.get(path + "/download").expect_error(404, "Attachment not found");
  outsider.del(path).expect_error(404, "Attachment not found");
  admin.get("/api/attachments/x/download").expect_error(400, "Invalid attachment ID");
  admin.del("/api/attachments/x").expect_error(400, "Invalid attachment ID");

  // The member may read attachments, as the round trip shows, but may not add to or delete from
  // the admin's fill. The member without a role may not even read.
  for (const auto& reply :
       {upload(member), member.del(path), stranger.get(attachments), stranger.get(path + "/download")})
    reply.expect_error(403, "Permission denied");
  EXPECT_EQ(db.count("file_attachment"), 1);
  EXPECT_EQ(stored_files(), 2);
}

TEST_F(Attachments, LeaveNoContentWithoutARow) {
  env["REQUEST_TIMEOUT_SECS"] = "2";
  // The row for this name is refused by the database, and the content must not remain without it.
  db.exec("ALTER TABLE file_attachment ADD CHECK (filename <> 'refused')");
  upload(admin, "refused").expect_error(500, "Internal server error");
  EXPECT_EQ(stored_files(), 0);

  auto holder = db.connect();
  // LOCK takes the strongest mode by default, so the insert waits on this second connection until
  // the request runs into its limit of two seconds.
  holder.exec("BEGIN; LOCK file_attachment");
  upload(admin).expect_bare(408);
  // The content may still be there when the 408 arrives, so the check is repeated until it is
  // gone.
  eventually([&] { return stored_files() == 0; });
}

}  // namespace
}  // namespace velunda::test
