#pragma once

#include <string>

#include "support/port.hpp"
#include "support/process.hpp"

namespace velunda::test {

// A real S3 server (s3rver) with one empty bucket. It checks the access key, but no signature.
//
//   const S3Server s3;
//   s3.configure(env);
class S3Server {
 public:
  static constexpr const char* bucket = "velunda-uploads";

  // Waits until it serves. Throws if it does not.
  S3Server();

  // Sets the variables that make this the attachment storage.
  void configure(Env& env) const;

  std::string url() const { return port_.url(); }

 private:
  TempDir dir_;
  Port port_;
  Process process_;
};

}  // namespace velunda::test
