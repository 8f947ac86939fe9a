/*
 * Checks digests, the cipher, random text and bcrypt, partly against known vectors and partly by
 * round trips. Failure is kept apart from a plain no: damaged sealed text and malformed hashes
 * give an error, while a wrong password gives false.
 */
#include <map>

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "platform/crypto/cipher.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/crypto/password.hpp"
#include "platform/crypto/random.hpp"
#include "platform/text/encoding.hpp"

namespace velunda::crypto {
namespace {

using namespace std::string_literals;

Result<bool> verify(std::string password, std::string hash) {
  return async::block_on(bcrypt_verify(std::move(password), std::move(hash)));
}

TEST(Crypto, DigestsMatchThePublishedVectors) {
  EXPECT_EQ(text::hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text::hex_encode(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(text::hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(text::hex_encode(hmac_sha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_FALSE(constant_time_equal("secret", "secret2"));

  Sha256 pieces;
  // Taking a digest does not finish the hash, so more pieces can be added after it.
  EXPECT_EQ(pieces.digest(), sha256(""));
  pieces.add("a");
  EXPECT_EQ(pieces.digest(), sha256("a"));
  pieces.add("bc");
  EXPECT_EQ(pieces.digest(), sha256("abc"));
}

TEST(Crypto, CipherOpensOnlyWhatItsKeySealed) {
  // Test case 14 of the GCM paper: key, nonce and text are all zeros.
  const std::string key(32, '\0');
  const auto published = text::hex_decode("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919").value();
  // Sealed text is the 12-byte nonce followed by the ciphertext and a 16-byte tag, so the nonce is
  // put in front of the published bytes.
  EXPECT_EQ(decrypt(key, std::string(12, '\0') + published), std::string(16, '\0'));

  const auto sealed = encrypt(key, "a\0b"s).value();
  EXPECT_EQ(decrypt(key, sealed), "a\0b"s);
  // The same key and text must seal differently each time, because GCM breaks down when a nonce is
  // reused with a key.
  EXPECT_NE(encrypt(key, "a\0b"s), sealed);
  EXPECT_FALSE(decrypt(std::string(32, 'k'), sealed));
  EXPECT_FALSE(encrypt("short", "text"));
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto damaged = sealed;
    // One bit is flipped in each byte in turn, covering nonce, text and tag, and the sealed text
    // is also cut at each length.
    damaged[i] ^= 1;
    EXPECT_FALSE(decrypt(key, damaged) || decrypt(key, sealed.substr(0, i))) << i;
  }
}

TEST(Crypto, RandomTextFavoursNoCharacter) {
  std::map<char, int> counts;
  for (const char c : random_alphanumeric(62 * 4000)) ++counts[c];
  EXPECT_EQ(counts.size(), 62);
  // Each of the 62 characters is expected 4000 times. Taking a random byte modulo 62 would give
  // the first eight about 4844 and fail.
  for (const auto& [c, count] : counts) EXPECT_NEAR(count, 4000, 500) << c;
}

TEST(Bcrypt, VerifiesKnownHashesAndFailsOnAnythingElse) {
  const std::string rest = "CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  for (const auto* prefix : {"$2a$05$", "$2b$05$", "$2y$05$"}) EXPECT_EQ(verify("U*U", prefix + rest), true);
  EXPECT_EQ(verify("U*V", "$2b$05$" + rest), false);
  // The password must not end at its zero byte, or this would match "U*U".
  EXPECT_EQ(verify("U*U\0more"s, "$2b$05$" + rest), false);
  // The third hash has only its 22 salt characters, and the fourth has a cost out of range.
  for (const std::string& hash : {""s, "U*U"s, "$2b$05$" + rest.substr(0, 22), "$2b$99$" + rest, "$1$aaa$" + rest}) {
    EXPECT_FALSE(verify("U*U", hash).has_value()) << hash;
  }
}

TEST(Bcrypt, HashesTheFirst72BytesEvenPastAZeroByte) {
  // This is 71 bytes, so the "c" that follows is the last byte bcrypt uses. The 1000 bytes after
  // it are ignored, but changing the 72nd to "x" must fail.
  const std::string first_71 = "a\0"s + std::string(69, 'b');
  const std::string hash = async::block_on(bcrypt_hash(first_71 + "c" + std::string(1000, 'd'))).value();
  EXPECT_TRUE(hash.starts_with("$2b$12$"));
  EXPECT_EQ(verify(first_71 + "c", hash), true);
  EXPECT_EQ(verify(first_71 + "x", hash), false);
}

}  // namespace
}  // namespace velunda::crypto
