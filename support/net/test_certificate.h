// A throw-away TLS certificate for 127.0.0.1 and "localhost": a fresh key
// and self-signed certificate written as PEM files into a new temporary
// folder, removed with the object. Clients trust it by naming cert_file()
// as their certificate authority; servers (the fake servers and the
// Python peers) use cert_file() and key_file().
#pragma once

#include <string>

namespace brask::testing {

class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool ok() const { return ok_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  bool ok_ = false;
  std::string dir_;
  std::string cert_file_;
  std::string key_file_;
};

}  // namespace brask::testing
