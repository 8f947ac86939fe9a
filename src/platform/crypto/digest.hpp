#pragma once

#include <memory>
#include <string>
#include <string_view>

// Digests are raw bytes; platform/text/encoding.hpp makes text of them.
namespace velunda::crypto {

std::string sha256(std::string_view data);

// The same for data that comes in pieces, with the digest of what has come so far at any point.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view data);
  std::string digest() const;

 private:
  std::shared_ptr<void> context_;
};

std::string sha384(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// The time taken reveals the lengths and nothing of the contents.
bool constant_time_equal(std::string_view left, std::string_view right);

}  // namespace velunda::crypto
